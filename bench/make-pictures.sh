#!/usr/bin/env bash
# Makes the benchmark pictures in OUT (default bench/out/pictures) from the
# photographs of the wallpaper package tools/install-deps.sh installs; a
# picture already there is kept. 4000 x 3000 = 12 megapixels each:
#   photo-baseline.jpg, photo-progressive.jpg, photo-grey.jpg (4:2:0, q 92)
#   photo.bmp, photo.png       truecolour, from the baseline photo
#   palette.bmp, palette.png   256 colours, dithered from it
#   photo-rgba16.png           16 bits a sample, alpha from a gradient
#   photo-adam7.png            truecolour, Adam7 interlaced
#   batch/photo-01.jpg .. photo-20.jpg   twenty different baseline photos
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
out="${1:-$here/out/pictures}"
mkdir -p "$out/batch"
size=4000x3000

make() { # make FILE COMMAND...: runs COMMAND only when FILE is missing
  local file="$1"; shift
  [ -s "$file" ] && return 0
  "$@" || { rm -f "$file"; return 1; }
}

jpeg=(-quality 92 -sampling-factor 2x2 -strip)
make "$out/photo-baseline.jpg" $im "$BENCH_PHOTO" -resize "$size!" "${jpeg[@]}" "$out/photo-baseline.jpg"
make "$out/photo-progressive.jpg" $im "$out/photo-baseline.jpg" "${jpeg[@]}" -interlace JPEG \
  "$out/photo-progressive.jpg"
make "$out/photo-grey.jpg" $im "$out/photo-baseline.jpg" -colorspace Gray "${jpeg[@]}" "$out/photo-grey.jpg"
make "$out/photo.bmp" $im "$out/photo-baseline.jpg" -type TrueColor "BMP3:$out/photo.bmp"
make "$out/photo.png" $im "$out/photo-baseline.jpg" -define png:color-type=2 -define png:bit-depth=8 \
  "PNG24:$out/photo.png"
make "$out/palette.png" $im "$out/photo-baseline.jpg" -dither FloydSteinberg -colors 256 "PNG8:$out/palette.png"
make "$out/photo-rgba16.png" $im "$out/photo-baseline.jpg" -depth 16 \( -size $size gradient:white-black \) \
  -alpha off -compose CopyOpacity -composite -define png:color-type=6 -define png:bit-depth=16 \
  "PNG64:$out/photo-rgba16.png"
make "$out/photo-adam7.png" $im "$out/photo-baseline.jpg" -interlace PNG -define png:color-type=2 \
  -define png:bit-depth=8 "PNG24:$out/photo-adam7.png"
make "$out/palette.bmp" $im "$out/palette.png" -type Palette "BMP3:$out/palette.bmp"

# Twenty different photos: windows of varying place and size cut from the
# package's photographs (its files above 1 MiB; the small ones are flat
# drawings), each brought to 4000 x 3000.
mapfile -t photos < <(find "$(dirname "$BENCH_PHOTO")" -maxdepth 1 -name '*.jpg' -size +1M | sort)
for i in $(seq 1 20); do
  src="${photos[$(( (i - 1) % ${#photos[@]} ))]}"
  crop=$(( 70 + (i * 7) % 30 )) # per cent of each side
  gravity=(NorthWest North NorthEast West Center East SouthWest South SouthEast)
  make "$out/batch/photo-$(printf %02d "$i").jpg" $im "$src" -gravity "${gravity[$(( i % 9 ))]}" \
    -crop "${crop}%x${crop}%+0+0" +repage -resize "$size!" "${jpeg[@]}" \
    "$out/batch/photo-$(printf %02d "$i").jpg"
done

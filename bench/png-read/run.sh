#!/usr/bin/env bash
# Loading PNG photos with the codec against libpng decoding the same files
# to 8 bits per sample, alternating run by run; medians of RUNS runs
# (default 7) of the decoding time, and the peak resident memory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "$1"
out="$here/../out/png-read"
mkdir -p "$out"
runs=${RUNS:-7}

photo="$BENCH_PHOTO"
[ -f "$out/rgb8-12mp.png" ] || /usr/bin/convert "$photo" -resize '4000x3000!' -strip \
  -define png:color-type=2 -define png:bit-depth=8 "PNG24:$out/rgb8-12mp.png"
[ -f "$out/pal8-12mp.png" ] || /usr/bin/convert "$photo" -resize '4000x3000!' -strip \
  -dither FloydSteinberg -colors 256 "PNG8:$out/pal8-12mp.png"
# Alpha from a gradient, so the alpha samples are not trivially constant.
[ -f "$out/rgba16-3mp.png" ] || /usr/bin/convert "$photo" -resize '2000x1500!' -strip -depth 16 \
  \( -size 2000x1500 gradient:white-black \) -alpha off -compose CopyOpacity -composite \
  -define png:color-type=6 -define png:bit-depth=16 "PNG64:$out/rgba16-3mp.png"
[ -f "$out/adam7-rgb8-3mp.png" ] || /usr/bin/convert "$photo" -resize '2000x1500!' -strip -interlace PNG \
  -define png:color-type=2 -define png:bit-depth=8 "PNG24:$out/adam7-rgb8-3mp.png"

printf '%-16s %10s %10s %7s %12s %12s\n' picture libpng ours ratio 'RSS libpng' 'RSS ours'
for name in rgb8-12mp pal8-12mp rgba16-3mp adam7-rgb8-3mp; do
  src="$out/$name.png"
  rm -f "$out"/*.times "$out"/*.rss
  for i in $(seq "$runs"); do
    for who in libpng ours; do
      prog="$build/bin/bench_png_read"; [ $who = libpng ] && prog="$build/bin/bench_png_read_libpng"
      log="$(mktemp)"
      /usr/bin/time -f '%M' -o "$log" "$prog" "$src" >>"$out/$who.times"
      cat "$log" >>"$out/$who.rss"; rm -f "$log"
    done
  done
  ref=$(median_of "$out/libpng.times"); ours=$(median_of "$out/ours.times")
  printf '%-16s %9.4fs %9.4fs %7.2f %9d KiB %9d KiB\n' "$name" "$ref" "$ours" "$(echo "$ours / $ref" | bc -l)" \
    "$(median_of "$out/libpng.rss")" "$(median_of "$out/ours.rss")"
done

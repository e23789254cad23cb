#!/usr/bin/env bash
# A 12-megapixel AVIF and WebP (the phone photo of the test data, encoded by
# heif-enc and cwebp) to 1600 x 1200: varnelo-cli resize, nearest neighbour
# and --smooth, against vipsthumbnail. CPU time (user + system) of whole
# processes, contenders alternating, medians of RUNS runs; prints the ratios.
# Usage: bench/avif-webp/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
runs=${RUNS:-5}
out="$here/../out/avif-webp"
testdata="${VARNELO_TESTDATA:-$here/../../../shared/testdata}"
mkdir -p "$out"
cmake --build "$build" --target varnelo-cli >/dev/null
cli="$build/bin/varnelo-cli"

[ -s "$out/photo.png" ] || heif-convert "$testdata/heic/pug.heic" "$out/photo.png" >/dev/null
[ -s "$out/photo.webp" ] || cwebp -quiet -q 80 "$out/photo.png" -o "$out/photo.webp"
[ -s "$out/photo.avif" ] || heif-enc --avif -q 60 -p speed=8 "$out/photo.png" -o "$out/photo.avif" >/dev/null

cpu() { # COMMAND... -> CPU seconds
  /usr/bin/time -f "%U %S" -o "$out/t" "$@" >/dev/null 2>&1
  awk '{print $1 + $2}' "$out/t"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for f in photo.webp photo.avif; do
  : >"$out/smooth" ; : >"$out/nearest" ; : >"$out/vips"
  for i in $(seq "$runs"); do
    rm -rf "$out/o"; mkdir -p "$out/o"
    cpu "$cli" resize --smooth --size 1600x1200 --out "$out/o" --quiet "$out/$f" >>"$out/smooth"
    cpu vipsthumbnail "$out/$f" -s '1600x1200!' -o "$out/o/v.jpg[Q=90,strip]" >>"$out/vips"
    rm -f "$out/o/photo.jpg"
    cpu "$cli" resize --size 1600x1200 --out "$out/o" --quiet "$out/$f" >>"$out/nearest"
  done
  s=$(median <"$out/smooth") n=$(median <"$out/nearest") v=$(median <"$out/vips")
  awk -v f="$f" -v s="$s" -v n="$n" -v v="$v" 'BEGIN {
    printf "%s: --smooth %.2f s (%.2f x vipsthumbnail), nearest %.2f s (%.2f x), vipsthumbnail %.2f s CPU\n",
           f, s, s / v, n, n / v, v }'
done

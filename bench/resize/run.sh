#!/usr/bin/env bash
# ResizeJpegFile of a 12-megapixel photo (baseline and progressive) to
# 1600 x 1200, against the library floor (floor.cpp), median of 7 runs each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "$1"
out="$here/../out/resize"
mkdir -p "$out"
runs=${RUNS:-7}

for kind in baseline progressive; do
  src="$out/photo-12mp-$kind.jpg"
  if [ ! -f "$src" ]; then
    interlace=None; [ $kind = progressive ] && interlace=JPEG
    /usr/bin/convert "$BENCH_PHOTO" -resize '4000x3000!' -quality 92 -sampling-factor 2x2 \
      -interlace $interlace -strip "$src"
  fi
  rm -f "$out"/*.times "$out"/*.rss
  for i in $(seq "$runs"); do
    timed "$out/floor.times" "$out/floor.rss" "$build/bin/bench_resize_floor" "$src" "$out/floor.jpg" 1600 1200
    timed "$out/ours.times" "$out/ours.rss" "$build/bin/bench_resize_one" "$src" "$out/ours.jpg" 1600 1200
  done
  floor=$(median_of "$out/floor.times"); ours=$(median_of "$out/ours.times")
  floor_rss=$(median_of "$out/floor.rss"); ours_rss=$(median_of "$out/ours.rss")
  src_kib=$(( $(stat -c %s "$src") / 1024 )); res_kib=$(( $(stat -c %s "$out/ours.jpg") / 1024 ))
  budget=$(( src_kib + 1600 * 1200 * 3 / 1024 + res_kib + 16 * 1024 ))
  printf '%-12s floor %.3f s  ours %.3f s  ratio %.2f  (min/max ours %.3f/%.3f s)\n' "$kind" "$floor" "$ours" \
    "$(echo "$ours / $floor" | bc -l)" "$(sort -g "$out/ours.times" | head -1)" "$(sort -g "$out/ours.times" | tail -1)"
  printf '%-12s peak RSS floor %d KiB  ours %d KiB  (budget source+bitmap+result+16 MiB = %d KiB)\n' "$kind" \
    "$floor_rss" "$ours_rss" "$budget"
done

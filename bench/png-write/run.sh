#!/usr/bin/env bash
# Saving a 12-megapixel truecolour photo with the codec's default settings
# against libpng writing the same pixels (zlib level 7, default strategy, Sub
# filter only), alternating in one process; medians of RUNS runs (default 7).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "$1"
out="$here/../out/png-write"
mkdir -p "$out"
runs=${RUNS:-7}

src="$out/photo-12mp-rgb8.png"
if [ ! -f "$src" ]; then
  /usr/bin/convert "$BENCH_PHOTO" -resize '4000x3000!' -strip \
    -define png:color-type=2 -define png:bit-depth=8 "PNG24:$src"
fi
"$build/bin/bench_png_write" "$src" "$runs"

#!/usr/bin/env bash
# varnelo-cli resize --recursive over a chain of folders, one tiny picture on
# each level: the time per picture at 400 levels against 100 (goal: at most
# 1.5 times), and a chain past the path limit of 4,096 bytes, whose pictures
# must all be written. Medians of RUNS runs, the depths alternating.
# Usage: bench/deep-tree/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
source "$here/../lib.sh"
cli="$build/bin/varnelo-cli"
runs=${RUNS:-5}
work="$here/../out/deep-tree"
rm -rf "$work"; mkdir -p "$work"
convert -size 16x16 xc:'#808080' -quality 90 "$work/tiny.jpg"

# chain ROOT LEVELS NAME: ROOT/NAME1/NAME2/..., a picture on every level.
# Made with relative steps, so that any depth can be made.
chain() {
  mkdir -p "$1"
  ( cd "$1"
    for i in $(seq "$2"); do mkdir "$3$i"; cd "$3$i"; cp "$work/tiny.jpg" "p$i.jpg"; done )
}
chain "$work/t100" 100 l
chain "$work/t400" 400 l

for i in $(seq "$runs"); do
  order="100 400"; [ $(( i % 2 )) -eq 0 ] && order="400 100"
  for n in $order; do
    rm -rf "$work/o$n"; mkdir "$work/o$n"
    timed "$work/$n.times" "$work/$n.rss" "$cli" resize --size 8x8 --recursive --quiet \
      --out "$work/o$n" "$work/t$n"
  done
done
per100=$(echo "$(median_of "$work/100.times") / 100 * 1000" | bc -l)
per400=$(echo "$(median_of "$work/400.times") / 400 * 1000" | bc -l)
printf 'per picture: %.2f ms at 100 levels, %.2f ms at 400 levels, ratio %.2f (goal <= 1.5)\n' \
  "$per100" "$per400" "$(echo "$per400 / $per100" | bc -l)"

# Past the path limit: 200 folders of 21 bytes, paths of over 4,400 bytes.
chain "$work/long" 200 long_folder_name_x
rm -rf "$work/olong"; mkdir "$work/olong"
status=0
"$cli" resize --size 8x8 --recursive --quiet --out "$work/olong" "$work/long" || status=$?
written=$(cd "$work/olong" && find . -name '*.jpg' | wc -l)
echo "past the path limit: status $status, $written of 200 pictures written"

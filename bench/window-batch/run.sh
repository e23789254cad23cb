#!/usr/bin/env bash
# The main window's resize run against varnelo-cli --jobs 1 on the same
# COUNT small photos (640 x 480, written into a folder at the same size):
# the time per picture of each and their ratio (goal: the window at most 1.2
# times the command line). The window's time runs from the click on "Start"
# to its report, the command line's is the whole process. Medians of RUNS
# runs, the two alternating. Usage: bench/window-batch/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
source "$here/../lib.sh"
runs=${RUNS:-3}
count=${COUNT:-2000}
work="$here/../out/window-batch"
rm -rf "$work"; mkdir -p "$work/photos"
convert "$BENCH_PHOTO" -resize '640x480!' -quality 85 "$work/photo.jpg"
for i in $(seq -w "$count"); do cp "$work/photo.jpg" "$work/photos/p$i.jpg"; done
photos=("$work"/photos/*.jpg)

for i in $(seq "$runs"); do
  order="window cli"; [ $(( i % 2 )) -eq 0 ] && order="cli window"
  for who in $order; do
    rm -rf "$work/out"; mkdir "$work/out"
    if [ $who = window ]; then
      QT_QPA_PLATFORM=offscreen "$build/bin/bench_window_batch" "$work/out" "${photos[@]}" \
        >>"$work/window.times"
    else
      timed "$work/cli.times" "$work/cli.rss" "$build/bin/varnelo-cli" resize --size 640x480 \
        --jobs 1 --quiet --out "$work/out" "${photos[@]}"
    fi
  done
done
window=$(echo "$(median_of "$work/window.times") / $count * 1000" | bc -l)
cli=$(echo "$(median_of "$work/cli.times") / $count * 1000" | bc -l)
printf 'per picture (%d photos): window %.2f ms, varnelo-cli --jobs 1 %.2f ms, ratio %.2f (goal <= 1.2)\n' \
  "$count" "$window" "$cli" "$(echo "$window / $cli" | bc -l)"

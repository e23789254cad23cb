#!/usr/bin/env bash
# How often the busy label is on screen during a resize run: runs the main
# window under Xvfb with openbox, takes a screenshot every 0.25 s while it
# resizes the given photos, and counts the shots that show the label's grey
# text.
#   tools/measure-busy-label.sh BUILD_DIR [--quality] PHOTO...
set -euo pipefail
build=$1
shift
if [ -z "${DISPLAY:-}" ] || [ -z "${MEASURE_UNDER_XVFB:-}" ]; then
  exec env MEASURE_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$@"
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
openbox >/dev/null 2>&1 &
sleep 1
mkdir "$work/out" "$work/shots"
QT_QPA_PLATFORM=xcb "$build/bin/busy-label-probe" "$work/out" "$@" >"$work/probe.log" &
probe=$!
until grep -q '^label' "$work/probe.log" 2>/dev/null; do
  kill -0 "$probe" 2>/dev/null || { echo "the probe ended early" >&2; exit 1; }
  sleep 0.05
done
read -r _ x y w h < <(grep '^label' "$work/probe.log")
n=0
while ! grep -q '^done' "$work/probe.log"; do
  import -window root -crop "${w}x${h}+${x}+${y}" "$work/shots/$(printf %04d $n).png" 2>/dev/null &
  n=$((n + 1))
  sleep 0.25
done
wait "$probe"
sleep 0.5
shown=0
total=0
for shot in "$work"/shots/*.png; do
  total=$((total + 1))
  # The label's text is grey (128,128,128) on the window's background.
  grey=$(convert "$shot" -fill black -fuzz 8% +opaque 'rgb(128,128,128)' -format '%[fx:mean*w*h]' info:)
  if [ "$(echo "$grey > 5" | bc)" -eq 1 ]; then shown=$((shown + 1)); fi
done
echo "busy label shown in $shown of $total samples"

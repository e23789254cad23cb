#!/usr/bin/env bash
# Makes docs/smooth-resize.png, the picture of the README: the same crop of
# the benchmark photo reduced to 1600 x 1200 by nearest neighbour (left) and
# by --smooth (right), each pixel shown as 2 x 2.
# Usage: bench/smooth/make-comparison.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "${1:-build}"
pics="$here/../out/pictures"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bash "$here/../make-pictures.sh" "$pics"
mkdir -p "$work/nearest" "$work/smooth"
"$build/bin/varnelo-cli" resize --size 1600x1200 --out "$work/nearest" "$pics/photo-baseline.jpg" 2>/dev/null
"$build/bin/varnelo-cli" resize --smooth --size 1600x1200 --out "$work/smooth" "$pics/photo-baseline.jpg" 2>/dev/null
crop=240x150+640+640
label() { # label IN CAPTION OUT
  $im "$1" -crop "$crop" +repage -scale 200% -gravity South -background white -splice 0x28 \
    -font Liberation-Sans -pointsize 18 -annotate +0+4 "$2" "$3"
}
label "$work/nearest/photo-baseline.jpg" "resize (nächster Nachbar)" "$work/a.png"
label "$work/smooth/photo-baseline.jpg" "resize --smooth" "$work/b.png"
$im "$work/a.png" "$work/b.png" -background white -splice 8x0 +append -chop 8x0 -strip \
  "$here/../../docs/smooth-resize.png"
echo "written: docs/smooth-resize.png" >&2

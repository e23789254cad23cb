#!/bin/sh
# The programs start without libheif (it is opened when a HEIF file comes),
# and without the library a HEIF photo gets the message of a missing decoder
# while nothing is written.
# Usage: lazy-libheif-test.sh VARNELO_CLI NO_LIBHEIF_SHIM PHOTO.heic [PROGRAM...]
set -eu
cli=$1 shim=$2 photo=$3
shift 3
for program in "$cli" "$@"; do
    if readelf -d "$program" | grep -q 'NEEDED.*libheif'; then
        echo "$program links libheif at start-up"
        exit 1
    fi
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
[ -f "$photo" ] || { echo "no test photo"; exit 77; }
cp "$photo" "$dir/IMG_0001.HEIC"
# A sanitized program wants its runtime first; the shim comes before it here.
if LD_PRELOAD=$shim ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$cli" resize --size 64x48 --suffix _klein "$dir/IMG_0001.HEIC" >"$dir/out" 2>&1; then
    echo "accepted without libheif"
    exit 1
fi
grep -q "weil libheif kein HEVC-Decoder zur Verfügung steht" "$dir/out" || {
    cat "$dir/out"
    exit 1
}
[ ! -e "$dir/IMG_0001_klein.jpg" ] && [ ! -e "$dir/IMG_0001_klein.HEIC" ] || {
    echo "a file was written"
    exit 1
}
# With the library the same photo is read.
"$cli" resize --size 64x48 --suffix _klein "$dir/IMG_0001.HEIC" >/dev/null
ls "$dir" | grep -q _klein

#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build folder of their own and runs each
# for a bounded time. Seeds come from the shared test data and the kept
# regression inputs at run time; what a run finds stays in the corpus folder
# for the next one. Findings are written to $BUILD/findings/<target>/.
#
#   FUZZ_SECONDS   seconds per target (300)
#   FUZZ_PARALLEL  targets run at once (1)
#   FUZZ_TARGETS   which targets (all)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-300}
PARALLEL=${FUZZ_PARALLEL:-1}
TARGETS=${FUZZ_TARGETS:-"png_roundtrip bmp_roundtrip jpeg_resize convert_picture colour_profile heif_resize avif_resize webp_resize"}
TESTDATA=${VARNELO_TESTDATA:-../shared/testdata}
# Pictures may use up to 1 GiB per buffer by design, and the BMP round trip
# holds the picture, its written copy and the copy read back; more is a finding.
MEMORY_MB=${FUZZ_MEMORY_MB:-4096}
MAX_SEED=131072
# The system libraries' known leaks (libdav1d keeps a block after some
# damaged AV1 pictures) are not findings: without this a run stops at the
# first one.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARNELO_FUZZ=ON -DVARNELO_BUILD_GUI=OFF >/dev/null
for t in $TARGETS; do
    cmake --build "$BUILD" --target "fuzz_$t" -j "${JOBS:-$(nproc)}"
done

# Small files of the suites, each as itself (prefix "") or behind the byte
# that picks its source format and a target kind for the whole conversion.
add_seeds() { # folder prefix-per-kind files...
    local into=$1 source=$2
    shift 2
    local n=0
    for f in "$@"; do
        [ -f "$f" ] && [ "$(stat -c %s "$f")" -le $MAX_SEED ] || continue
        local name
        name=$(basename "$f")
        if [ -z "$source" ]; then
            cp "$f" "$into/$name"
        else
            local kind=$((n % 3))
            printf "\\$(printf '%03o' $((source + 3 * kind)))" | cat - "$f" >"$into/$kind-$name"
            n=$((n + 1))
        fi
    done
}

seeds_for() { # target folder
    local t=$1 into=$2
    rm -rf "$into"
    mkdir -p "$into"
    local kept=tests/data/fuzz-regressions/$t
    [ -d "$kept" ] && cp "$kept"/* "$into/" 2>/dev/null || true
    [ -d "$TESTDATA" ] || { echo "keine Testdaten unter $TESTDATA: nur die behaltenen Eingaben" >&2; return; }
    shopt -s nullglob globstar
    case $t in
    png_roundtrip) add_seeds "$into" "" "$TESTDATA"/pngsuite/*.png ;;
    bmp_roundtrip) add_seeds "$into" "" "$TESTDATA"/bmpsuite/**/*.bmp ;;
    jpeg_resize) add_seeds "$into" "" "$TESTDATA"/jpeg/**/*.jpg "$TESTDATA"/jpeg-hostile/*.jpg ;;
    heif_resize) add_seeds "$into" "" "$TESTDATA"/heic-seeds/* "$TESTDATA"/heic-hostile/* "$TESTDATA"/heic/*.heif ;;
    avif_resize) add_seeds "$into" "" "$TESTDATA"/heic-seeds/avif*.heif ;;
    webp_resize) ;; # the kept inputs: files made with cwebp, img2webp and webpmux
    convert_picture)
        add_seeds "$into" 0 "$TESTDATA"/bmpsuite/**/*.bmp
        add_seeds "$into" 1 "$TESTDATA"/pngsuite/*.png
        add_seeds "$into" 2 "$TESTDATA"/jpeg/**/*.jpg
        ;;
    colour_profile)
        # Debian's profiles (libgs-common), each behind a byte that picks a layout.
        local n=0
        for f in /usr/share/color/icc/ghostscript/*.icc; do
            printf "\\$(printf '%03o' $((n % 7)))" | cat - "$f" >"$into/$n-$(basename "$f")"
            n=$((n + 1))
        done
        ;;
    esac
}

dict_for() {
    case $1 in
    png_roundtrip) echo fuzz/png.dict ;;
    bmp_roundtrip) echo fuzz/bmp.dict ;;
    jpeg_resize) echo fuzz/jpeg.dict ;;
    heif_resize) echo fuzz/heif.dict ;;
    avif_resize) echo fuzz/heif.dict ;;
    webp_resize) echo fuzz/webp.dict ;;
    *)
        cat fuzz/png.dict fuzz/bmp.dict fuzz/jpeg.dict >"$BUILD/all.dict"
        echo "$BUILD/all.dict"
        ;;
    esac
}

run_one() {
    local t=$1
    local corpus=$BUILD/corpus/$t seeds=$BUILD/seeds/$t findings=$BUILD/findings/$t/
    mkdir -p "$corpus" "$findings"
    seeds_for "$t" "$seeds"
    local status=0
    "$BUILD/bin/fuzz_$t" "$corpus" "$seeds" -dict="$(dict_for "$t")" \
        -max_total_time="$SECONDS_EACH" -timeout=20 -max_len=$MAX_SEED \
        -rss_limit_mb="$MEMORY_MB" -malloc_limit_mb="$MEMORY_MB" \
        -artifact_prefix="$findings" -print_final_stats=1 \
        >"$BUILD/fuzz-$t.log" 2>&1 || status=$?
    local last
    last=$(grep -E '^#[0-9]+' "$BUILD/fuzz-$t.log" | tail -1 || true)
    local execs
    execs=$(grep -E 'stat::number_of_executed_units' "$BUILD/fuzz-$t.log" | awk '{print $2}' || true)
    echo "$t: Status $status, Ausführungen ${execs:-?}, zuletzt: $last"
    return $status
}

failed=0
running=0
for t in $TARGETS; do
    run_one "$t" &
    running=$((running + 1))
    if [ "$running" -ge "$PARALLEL" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
if [ "$failed" -ne 0 ]; then
    echo "Funde unter $BUILD/findings/ (Protokolle: $BUILD/fuzz-*.log)" >&2
    exit 1
fi

#!/usr/bin/env bash
# HEIF photos to 1600 x 1200: varnelo-cli resize (nearest neighbour and
# --smooth) against vipsthumbnail and the floor (libheif's own decoding plus
# Varnelo's JPEG encoding, bench_heif_floor); quality of --smooth as PSNR
# against ImageMagick's Lanczos in linear light of libheif's decoding; peak
# memory of whole processes. Medians, contenders alternating in one run.
# Writes its own section of RESULTS (bench/RESULTS.md), replacing an earlier
# one. Usage: bench/heif/run.sh BUILD_DIR [RESULTS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "${1:-build-bench}" "${2:-}"
runs=${RUNS:-5}
pics="$here/../out/pictures"
out="$here/../out/heif"
testdata="${VARNELO_TESTDATA:-$here/../../../shared/testdata}"
mkdir -p "$out"
cmake --build "$build" --target varnelo-cli bench_heif_floor >/dev/null

# Only the 12-megapixel photo is needed of the benchmark pictures.
[ -s "$pics/photo-baseline.jpg" ] || bash "$here/../make-pictures.sh" "$pics"
# A 12-megapixel HEIC of the benchmark photo (one image, made by heif-enc),
# and a phone's own 12-megapixel photo where the test data is at hand (a grid
# of tiles with a Display P3 profile).
photos=("$out/photo.heic")
[ -s "$out/photo.heic" ] || heif-enc -q 85 "$pics/photo-baseline.jpg" -o "$out/photo.heic" >/dev/null
[ -s "$testdata/heic/pug.heic" ] && photos+=("$testdata/heic/pug.heic")
load_at_start=$(load_average)
cli="$bin/varnelo-cli"
O="$out/o"

# --- Quality (the photo without a profile: every contender sees the same
# colours) ----------------------------------------------------------------------
src="$out/photo.heic" ref="$out/ref.png" Q="$out/q"
[ -s "$ref" ] || { heif-convert "$src" "$out/decoded.png" >/dev/null &&
  $im "$out/decoded.png" -colorspace RGB -filter Lanczos -resize '1600x1200!' -colorspace sRGB "$ref"; }
rm -rf "$Q"; mkdir -p "$Q/smooth" "$Q/nearest"
"$cli" resize --smooth --size 1600x1200 --out "$Q/smooth" "$src" 2>/dev/null
"$cli" resize --size 1600x1200 --out "$Q/nearest" "$src" 2>/dev/null
vipsthumbnail "$src" -s '1600x1200!' -o "$Q/vips.jpg[Q=90,strip]"
vipsthumbnail "$src" -s '1600x1200!' -o "$Q/vips420.jpg[Q=90,strip,subsample-mode=on]"
db_smooth=$(psnr "$Q/smooth/photo.jpg" "$ref") db_nearest=$(psnr "$Q/nearest/photo.jpg" "$ref")
db_vips=$(psnr "$Q/vips.jpg" "$ref") db_vips420=$(psnr "$Q/vips420.jpg" "$ref")

# --- Speed and memory ------------------------------------------------------------
declare -A wall cpu rss
ratio() { echo "$1 / $2" | bc -l; }
speed_rows=() goal_rows=()
for src in "${photos[@]}"; do
  name=$(basename "$src")
  time_alternating "$name" "$runs" \
    "$(q "$cli" resize --size 1600x1200 --out "$O" "$src")" \
    "$(q "$cli" resize --smooth --size 1600x1200 --out "$O" "$src")" \
    "$(q vipsthumbnail "$src" -s '1600x1200!' -o "$O/vips.jpg[Q=90,strip]")" \
    "$(q "$bin/bench_heif_floor" "$src" "$O/floor.jpg" 1600 1200)"
  speed_rows+=("$(printf '| %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f | %.0f | %.0f |' "$name" \
    "${wall[$name|0]}" "${wall[$name|1]}" "${wall[$name|2]}" "${wall[$name|3]}" \
    "$(ratio "${wall[$name|0]}" "${wall[$name|2]}")" "$(ratio "${wall[$name|0]}" "${wall[$name|3]}")" \
    "$(ratio "${cpu[$name|0]}" "${cpu[$name|2]}")" "$(ratio "${cpu[$name|0]}" "${cpu[$name|3]}")" \
    "$(ratio "${rss[$name|0]}" 1024)" "$(ratio "${rss[$name|1]}" 1024)" \
    "$(ratio "${rss[$name|2]}" 1024)" "$(ratio "${rss[$name|3]}" 1024)")")
  echo "${speed_rows[-1]}" >&2
  judge_goal "$name: resize ÷ vipsthumbnail, wall" "$(ratio "${wall[$name|0]}" "${wall[$name|2]}")" 0.7 at-most
  judge_goal "$name: resize ÷ floor, wall" "$(ratio "${wall[$name|0]}" "${wall[$name|3]}")" 1.15 at-most
done
judge_goal "PSNR: --smooth − vipsthumbnail as asked (4:4:4 at Q 90), dB" "$(echo "$db_smooth - $db_vips" | bc -l)" 0 at-least
judge_goal "PSNR: --smooth − vipsthumbnail in the same file format (4:2:0), dB" "$(echo "$db_smooth - $db_vips420" | bc -l)" 0 at-least

# --- The section of RESULTS.md ---------------------------------------------------
section="$out/section.md"
{
  echo "<!-- heif: written by bench/heif/run.sh -->"
  echo "## HEIF photos (varnelo-cli resize of .heic files)"
  echo
  echo "Written by \`bench/heif/run.sh\` ($(written_at));"
  echo "load average at the start $load_at_start, at the end $(load_average)."
  echo "photo.heic: the 4000 x 3000 benchmark photo made into one HEVC image by heif-enc (quality 85);"
  echo "pug.heic: a phone's 4032 x 3024 photo, a grid of 48 tiles with a Display P3 profile. Both to 1600 x 1200."
  echo "The floor (bench_heif_floor): libheif's decoding of the file to interleaved RGB,"
  echo "nearest-neighbour sampling, Varnelo's JPEG encoding at quality 90 (no colour conversion)."
  echo
  echo "### Goals"
  echo
  echo "| Goal | Figure | Limit | |"
  echo "|---|---:|---:|---|"
  printf '%s\n' "${goal_rows[@]}"
  echo
  echo "### Speed and memory: whole processes, medians of $runs runs"
  echo
  echo "Wall times in seconds; ratios of wall time and of user + system CPU time; peak resident memory."
  echo
  echo "| Photo | resize s | --smooth s | vipsthumbnail s | floor s | resize ÷ vips | resize ÷ floor | CPU resize ÷ vips | CPU resize ÷ floor | resize MiB | smooth MiB | vips MiB | floor MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${speed_rows[@]}"
  echo
  echo "### Quality: PSNR in dB against ImageMagick's Lanczos in linear light of libheif's decoding (photo.heic)"
  echo
  echo "| --smooth | vipsthumbnail | vipsthumbnail 4:2:0 | nearest neighbour |"
  echo "|---:|---:|---:|---:|"
  echo "| $db_smooth | $db_vips | $db_vips420 | $db_nearest |"
  echo
  echo "Where the time goes: the floor (libheif's decoding and the JPEG encoding"
  echo "alone) takes nearly all of the resize's CPU time (the CPU ratio resize ÷"
  echo "floor above); the HEVC decoding inside libheif is the bulk of it. The floor"
  echo "itself is the CPU ratio (resize ÷ vips) ÷ (resize ÷ floor) of vipsthumbnail,"
  echo "so a limit on resize ÷ vips below that cannot be met by any work outside"
  echo "the decoder. Wall times on a shared machine under load vary far more than"
  echo "the CPU times; the CPU ratios are the steadier figures."
  echo
  echo "Where the memory goes: libheif decodes the whole primary image (its YCbCr"
  echo "planes, then the interleaved RGB picture it converts them into, 3 bytes a"
  echo "pixel, about 36 MB at 12 megapixels, both held while converting), beside the"
  echo "file's bytes; the resize itself then needs only the target picture."
  echo "<!-- /heif -->"
} >"$section"

replace_section heif "$section" "$results"
echo "written: $results" >&2

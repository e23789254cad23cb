#!/usr/bin/env bash
# The smooth resize (varnelo-cli resize --smooth) against vipsthumbnail and
# the nearest-neighbour resize: quality as PSNR against a careful reference
# (ImageMagick's Lanczos in linear light) on each benchmark photo, speed and
# peak memory of whole processes (medians, contenders alternating in one
# run). Writes its own section of RESULTS (bench/RESULTS.md), replacing an
# earlier one. Usage: bench/smooth/run.sh BUILD_DIR [RESULTS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "${1:-build-bench}" "${2:-}"
runs=${RUNS:-5}
batch_runs=${BATCH_RUNS:-3}
pics="$here/../out/pictures"
out="$here/../out/smooth"
mkdir -p "$out"
cmake --build "$build" --target varnelo-cli bench_smooth_variant >/dev/null

bash "$here/../make-pictures.sh" "$pics"
# A portrait photo: the baseline one turned, stored upright.
[ -s "$pics/photo-portrait.jpg" ] ||
  $im "$pics/photo-baseline.jpg" -rotate 90 -quality 92 -sampling-factor 2x2 -strip "$pics/photo-portrait.jpg"
# A test pattern of a size no block size divides (3997 x 2995): the photo
# with a grid of sharp white and black lines.
if [ ! -s "$pics/pattern-3997.jpg" ]; then
  draw=""
  for x in $(seq 50 97 3950); do draw+="rectangle $x,0 $((x + 1)),2994 "; done
  for y in $(seq 40 89 2950); do draw+="line 0,$y 3996,$y "; done
  $im "$pics/photo-baseline.jpg" -resize '3997x2995!' -fill white -draw "${draw% }" \
    -quality 92 -sampling-factor 2x2 -strip "$pics/pattern-3997.jpg"
fi
# A photo of another size and shape (5208 x 3588), from another wallpaper.
[ -s "$pics/photo-5208.jpg" ] ||
  $im /usr/share/backgrounds/Fossa_by_Jasper_Roks.jpg -resize '5208x3588!' -quality 92 \
    -sampling-factor 2x2 -strip "$pics/photo-5208.jpg"
load_at_start=$(load_average)

kinds=(baseline portrait progressive grey 5208 pattern)
source_of() { [ "$1" = pattern ] && echo "$pics/pattern-3997.jpg" || echo "$pics/photo-$1.jpg"; }
size_of() { [ "$1" = portrait ] && echo 1200x1600 || echo 1600x1200; }

# --- Quality ------------------------------------------------------------------
declare -A db
quality_rows=()
for kind in "${kinds[@]}"; do
  src=$(source_of "$kind") size=$(size_of "$kind") ref="$out/ref-$kind.png"
  name=$(basename "$src")
  [ -s "$ref" ] || $im "$src" -colorspace RGB -filter Lanczos -resize "$size!" -colorspace sRGB "$ref"
  q="$out/q"; rm -rf "$q"; mkdir -p "$q/smooth" "$q/nearest"
  "$bin/varnelo-cli" resize --smooth --size 1600x1200 --out "$q/smooth" "$src" 2>/dev/null
  "$bin/varnelo-cli" resize --size 1600x1200 --out "$q/nearest" "$src" 2>/dev/null
  vipsthumbnail "$src" -s "$size!" -o "$q/vips.jpg[Q=90,strip]"
  vipsthumbnail "$src" -s "$size!" -o "$q/vips420.jpg[Q=90,strip,subsample-mode=on]"
  vipsthumbnail "$src" -s "$size!" -o "$q/vips.png"
  "$bin/bench_smooth_variant" "$src" "$q/gamma.jpg" 1600 1200 gamma reduced
  "$bin/bench_smooth_variant" "$src" "$q/unencoded.bmp" 1600 1200 linear reduced
  for c in smooth/$name nearest/$name vips.jpg vips420.jpg gamma.jpg unencoded.bmp vips.png; do
    db[$kind|$c]=$(psnr "$q/$c" "$ref")
  done
  db[$kind|smooth]=${db[$kind|smooth/$name]} db[$kind|nearest]=${db[$kind|nearest/$name]}
  quality_rows+=("$(printf '| %s | %s | %s | %s | %s | %s | %s | %s |' "$kind" \
    "${db[$kind|smooth]}" "${db[$kind|vips.jpg]}" "${db[$kind|vips420.jpg]}" \
    "${db[$kind|nearest]}" "${db[$kind|gamma.jpg]}" \
    "${db[$kind|unencoded.bmp]}" "${db[$kind|vips.png]}")")
  echo "${quality_rows[-1]}" >&2
done

# --- Speed and memory ---------------------------------------------------------
declare -A wall cpu rss
speed_rows=()
cli="$bin/varnelo-cli"
O="$out/o"

variant="$bin/bench_smooth_variant"
for kind in baseline portrait progressive grey; do
  src=$(source_of "$kind") size=$(size_of "$kind")
  # The baseline photo also with the filter on the stored values.
  variants=()
  [ "$kind" = baseline ] && variants=(
    "$(q "$variant" "$src" "$O/v.jpg" 1600 1200 linear reduced)"
    "$(q "$variant" "$src" "$O/v.jpg" 1600 1200 gamma reduced)")
  time_alternating "$kind" "$runs" \
    "$(q "$cli" resize --smooth --size 1600x1200 --out "$O" "$src")" \
    "$(q "$cli" resize --size 1600x1200 --out "$O" "$src")" \
    "$(q vipsthumbnail "$src" -s "$size!" -o "$O/vips.jpg[Q=90,strip]")" "${variants[@]}"
  speed_rows+=("$(printf '| %s | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f | %.0f |' "$kind" \
    "${wall[$kind|0]}" "${wall[$kind|1]}" "${wall[$kind|2]}" \
    "$(echo "${wall[$kind|0]} / ${wall[$kind|2]}" | bc -l)" \
    "$(echo "${wall[$kind|0]} / ${wall[$kind|1]}" | bc -l)" \
    "$(echo "${cpu[$kind|0]} / ${cpu[$kind|2]}" | bc -l)" \
    "$(echo "${cpu[$kind|0]} / ${cpu[$kind|1]}" | bc -l)" \
    "$(echo "${rss[$kind|0]} / 1024" | bc -l)" "$(echo "${rss[$kind|1]} / 1024" | bc -l)" \
    "$(echo "${rss[$kind|2]} / 1024" | bc -l)")")
  echo "${speed_rows[-1]}" >&2
done

batch=("$pics"/batch/*.jpg)
time_alternating batch "$batch_runs" \
  "$(q "$cli" resize --smooth --jobs 2 --size 1600x1200 --out "$O" "${batch[@]}")" \
  "$(q "$cli" resize --jobs 2 --size 1600x1200 --out "$O" "${batch[@]}")" \
  "$(q vipsthumbnail -s '1600x1200!' -o "$O/%s.jpg[Q=90,strip]" "${batch[@]}")"
batch_row=$(printf '| 20 photos | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %.0f | %.0f | %.0f |' \
  "${wall[batch|0]}" "${wall[batch|1]}" "${wall[batch|2]}" \
  "$(echo "${wall[batch|0]} / ${wall[batch|2]}" | bc -l)" \
  "$(echo "${wall[batch|0]} / ${wall[batch|1]}" | bc -l)" \
  "$(echo "${cpu[batch|0]} / ${cpu[batch|2]}" | bc -l)" \
  "$(echo "${cpu[batch|0]} / ${cpu[batch|1]}" | bc -l)" \
  "$(echo "${rss[batch|0]} / 1024" | bc -l)" "$(echo "${rss[batch|1]} / 1024" | bc -l)" \
  "$(echo "${rss[batch|2]} / 1024" | bc -l)")
echo "$batch_row" >&2

# --- The decoded scale -----------------------------------------------------------
# Targets that 1/2 scale keeps 1.0 to 1.5 times over: each photo to its half
# size divided by the ratio, decoded at 1/2 and at full size and filtered,
# written as --smooth writes (PSNR after encoding, as the file is seen), and
# vipsthumbnail at the same size (4:2:0); CPU time of both decodings on the
# baseline photo.
ratios=(1.00 1.02 1.05 1.11 1.18 1.25 1.33 1.43)
scale_rows=()
for kind in baseline 5208 pattern; do
  src=$(source_of "$kind")
  read -r sw sh < <(identify-im6.q16 -format '%w %h\n' "$src")
  for r in "${ratios[@]}"; do
    w=$(printf '%.0f' "$(echo "$sw / 2 / $r" | bc -l)") h=$(printf '%.0f' "$(echo "$sh / 2 / $r" | bc -l)")
    ref="$out/ref-$kind-${w}x$h.png"
    [ -s "$ref" ] || $im "$src" -colorspace RGB -filter Lanczos -resize "${w}x$h!" -colorspace sRGB "$ref"
    "$variant" "$src" "$out/half.jpg" "$w" "$h" linear 4
    "$variant" "$src" "$out/full.jpg" "$w" "$h" linear 8
    vipsthumbnail "$src" -s "${w}x$h!" -o "$out/vips420.jpg[Q=90,strip,subsample-mode=on]"
    half=$(psnr "$out/half.jpg" "$ref") full=$(psnr "$out/full.jpg" "$ref")
    vips=$(psnr "$out/vips420.jpg" "$ref")
    cpu_ratio=""
    if [ "$kind" = baseline ]; then
      time_alternating "scale$r" "$runs" "$(q "$variant" "$src" "$O/v.jpg" "$w" "$h" linear 4)" \
        "$(q "$variant" "$src" "$O/v.jpg" "$w" "$h" linear 8)"
      cpu_ratio=$(printf '%.2f' "$(echo "${cpu[scale$r|0]} / ${cpu[scale$r|1]}" | bc -l)")
    fi
    scale_rows+=("$(printf '| %s | %s | %sx%s | %s | %s | %s | %+.2f | %s |' "$kind" "$r" "$w" "$h" \
      "$half" "$full" "$vips" "$(echo "$half - $vips" | bc -l)" "$cpu_ratio")")
    echo "${scale_rows[-1]}" >&2
  done
done

# --- Goals --------------------------------------------------------------------
goal_rows=()
for kind in "${kinds[@]}"; do
  judge_goal "PSNR $kind: --smooth − vipsthumbnail in the same file format (4:2:0, Q 90), dB" \
    "$(echo "${db[$kind|smooth]} - ${db[$kind|vips420.jpg]}" | bc -l)" 0 at-least
  judge_goal "PSNR $kind: --smooth − nearest neighbour, dB" \
    "$(echo "${db[$kind|smooth]} - ${db[$kind|nearest]}" | bc -l)" 0 at-least
done
judge_goal "one photo (baseline): --smooth ÷ vipsthumbnail, wall" \
  "$(echo "${wall[baseline|0]} / ${wall[baseline|2]}" | bc -l)" 0.5 at-most
judge_goal "one photo (baseline): --smooth ÷ nearest neighbour, wall" \
  "$(echo "${wall[baseline|0]} / ${wall[baseline|1]}" | bc -l)" 1.3 at-most
judge_goal "20 photos: --smooth --jobs 2 ÷ vipsthumbnail (one call), wall" \
  "$(echo "${wall[batch|0]} / ${wall[batch|2]}" | bc -l)" 0.5 at-most
judge_goal "20 photos: --smooth --jobs 2 ÷ nearest neighbour --jobs 2, wall" \
  "$(echo "${wall[batch|0]} / ${wall[batch|1]}" | bc -l)" 1.3 at-most
judge_goal "one photo (baseline): --smooth peak memory, MiB" "$(echo "${rss[baseline|0]} / 1024" | bc -l)" 40 at-most

# --- The section of RESULTS.md ------------------------------------------------
section="$out/section.md"
{
  echo "<!-- smooth: written by bench/smooth/run.sh -->"
  echo "## Smooth resize (varnelo-cli resize --smooth)"
  echo
  echo "Written by \`bench/smooth/run.sh\` ($(written_at));"
  echo "load average at the start $load_at_start, at the end $(load_average)."
  echo "Each photo 4000 x 3000 (the portrait one 3000 x 4000) to 1600 x 1200 (1200 x 1600);"
  echo "for quality also a photo of 5208 x 3588 (another wallpaper) and a test pattern of"
  echo "3997 x 2995 (the photo with a grid of one- and two-pixel lines), both to 1600 x 1200."
  echo
  echo "### Quality: PSNR in dB against ImageMagick's Lanczos in linear light"
  echo
  echo "Reference: \`$im SRC -colorspace RGB -filter Lanczos -resize 1600x1200! -colorspace sRGB REF\`."
  echo "vipsthumbnail as asked (\`-o OUT[Q=90,strip]\`) writes 4:4:4 at quality 90; every"
  echo "resize of Varnelo writes 4:2:0, so vipsthumbnail is also shown with"
  echo "\`subsample-mode=on\`, the same file format; the goal is against that. The last"
  echo "two columns are the resized pictures before JPEG encoding (the filter alone)."
  echo
  echo "| Photo | --smooth | vipsthumbnail | vipsthumbnail 4:2:0 | nearest neighbour | --smooth in gamma space | --smooth unencoded | vipsthumbnail unencoded |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${quality_rows[@]}"
  echo
  echo "### Speed and memory: whole processes, medians of $runs runs ($batch_runs for the batch)"
  echo
  echo "Wall times in seconds; the ratios are of wall time, and of user + system"
  echo "CPU time (less disturbed by other load on the machine); peak resident memory."
  echo
  echo "| Job | --smooth s | nearest s | vipsthumbnail s | smooth ÷ vips | smooth ÷ nearest | CPU smooth ÷ vips | CPU smooth ÷ nearest | smooth MiB | nearest MiB | vips MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${speed_rows[@]}"
  echo "$batch_row"
  echo
  echo "The batch: \`--jobs 2\` for both Varnelo runs, vipsthumbnail given the 20 files in one call."
  echo
  echo "### The choices"
  echo
  echo "Linear light: the baseline photo through bench_smooth_variant (the same work"
  echo "as \`--smooth\`), filtered on the stored (gamma-encoded) values instead:"
  printf 'CPU time %.2f × the chosen way, PSNR %+.2f dB.\n' \
    "$(echo "${cpu[baseline|4]} / ${cpu[baseline|3]}" | bc -l)" \
    "$(echo "${db[baseline|gamma.jpg]} - ${db[baseline|smooth]}" | bc -l)"
  echo "Both ways go through tables (256 floats in, 16384 bytes out), so linear"
  echo "light costs nothing extra; it is the default."
  echo
  echo "The decoded scale: targets that 1/2 scale keeps 1.0 to 1.43 times over (each"
  echo "photo to its half size ÷ the ratio), decoded at 1/2 and at full size and"
  echo "filtered, PSNR after encoding as \`--smooth\` writes; vipsthumbnail at the"
  echo "same size in the same file format; CPU time of the 1/2 decoding ÷ the full one."
  echo
  echo "| Photo | ratio at 1/2 | Size | 1/2 dB | full dB | vipsthumbnail 4:2:0 dB | 1/2 − vipsthumbnail | CPU 1/2 ÷ full |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|"
  printf '%s\n' "${scale_rows[@]}"
  echo
  echo "libjpeg-turbo has fast inverse DCTs only for 1/8, 1/4, 1/2 and full size"
  echo "(5/8 to 7/8 cost as much as full size or more). Its scaling averages the"
  echo "stored values, so the filter must keep a share of the reduction: the"
  echo "half-scale decoding falls below vipsthumbnail's quality under a ratio of"
  echo "about 1.25 on the photos and gains on it above. So \`--smooth\` decodes at the"
  echo "smallest of 1/8, 1/4 and 1/2 that keeps at least 1.25 × the target on both"
  echo "axes, else at full size: 4000 x 3000 to 1600 x 1200 at 1/2 (1.25 ×), a"
  echo "target 1/2 gives exactly at full size. The price is fine high-contrast"
  echo "detail: the test pattern (one-pixel lines) loses far more at 1/2 than a"
  echo "photo does; at 3997 x 2995 it stays just short of the margin (1.249 ×)."
  echo
  echo "### Goals"
  echo
  echo "| Goal | Figure | Limit | |"
  echo "|---|---:|---:|---|"
  printf '%s\n' "${goal_rows[@]}"
  echo "<!-- /smooth -->"
} >"$section"

replace_section smooth "$section" "$results"
echo "written: $results" >&2

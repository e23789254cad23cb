#!/usr/bin/env bash
# PNG photos of 12 megapixels (8 and 16 bits a sample) converted to BMP and
# to JPEG: varnelo-cli convert, whose rows go from the decoder straight into
# the writer, against the same conversion through the whole picture
# (bench_png_whole, the road before) and ImageMagick's convert. CPU time
# (user + system), wall time and peak resident memory of whole processes,
# medians of RUNS runs (default 5), contenders alternating in one run.
# Peak memory is set against the output's size plus one row group (16 rows
# of the bitmap), beside it the peak of `varnelo-cli --version`: what the
# process holds before it reads a picture. With PERF=1 a profile of each of
# varnelo-cli's conversions follows (perf record). Writes its own section of
# RESULTS (bench/RESULTS.md). Usage: bench/png-rows/run.sh BUILD_DIR [RESULTS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "${1:-build-bench}" "${2:-}"
runs=${RUNS:-5}
pics="$here/../out/pictures"
out="$here/../out/png-rows"
mkdir -p "$out"
cmake --build "$build" --target varnelo-cli bench_png_whole >/dev/null

[ -s "$pics/photo.png" ] && [ -s "$pics/photo-rgba16.png" ] || bash "$here/../make-pictures.sh" "$pics"
[ -s "$out/photo-rgb16.png" ] || $im "$pics/photo-baseline.jpg" -depth 16 -define png:color-type=2 \
  -define png:bit-depth=16 "PNG48:$out/photo-rgb16.png"
photos=("$pics/photo.png" "$out/photo-rgb16.png" "$pics/photo-rgba16.png")
load_at_start=$(load_average)
cli="$bin/varnelo-cli"
O="$out/o"

# The process before any picture: the same program printing its version.
base_rss=()
for i in $(seq "$runs"); do
  /usr/bin/time -f '%M' -o "$out/base.log" "$cli" --version >/dev/null
  base_rss+=("$(cat "$out/base.log")")
done
printf '%s\n' "${base_rss[@]}" >"$out/base.rss"
base=$(median_of "$out/base.rss")

declare -A wall cpu rss
ratio() { echo "$1 / $2" | bc -l; }
rows=() goal_rows=()
for src in "${photos[@]}"; do
  name=$(basename "$src" .png)
  width=$(identify-im6.q16 -format '%w' "$src")
  for ext in bmp jpg; do
    quality=(); [ $ext = jpg ] && quality=(-quality 90)
    key="$name → $ext"
    time_alternating "$key" "$runs" \
      "$(q "$cli" convert "png2$ext" --replace --out "$O" "$src")" \
      "$(q "$bin/bench_png_whole" "$src" "$O/whole.$ext")" \
      "$(q $im "$src" "${quality[@]}" "$O/im.$ext")"
    "$cli" convert "png2$ext" --replace --out "$O" "$src" >/dev/null 2>&1
    output=$(stat -c %s "$O/$name.$ext")
    group=$(( (width * 3 + 3) / 4 * 4 * 16 ))
    rows+=("$(printf '| %s | %.2f | %.2f | %.2f | %.3f | %.3f | %.3f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f |' "$key" \
      "${cpu[$key|0]}" "${cpu[$key|1]}" "${cpu[$key|2]}" \
      "${wall[$key|0]}" "${wall[$key|1]}" "${wall[$key|2]}" \
      "$(ratio "${cpu[$key|0]}" "${cpu[$key|2]}")" "$(ratio "${cpu[$key|0]}" "${cpu[$key|1]}")" \
      "$(ratio "${rss[$key|0]}" 1024)" "$(ratio "${rss[$key|1]}" 1024)" "$(ratio "${rss[$key|2]}" 1024)" \
      "$(ratio "$output" 1048576)")")
    echo "${rows[-1]}" >&2
    judge_goal "$key: CPU varnelo-cli ÷ ImageMagick" "$(ratio "${cpu[$key|0]}" "${cpu[$key|2]}")" 0.5 at-most
    judge_goal "$key: peak above --version's, MiB, ≤ output + one row group" \
      "$(ratio "$(( ${rss[$key|0]} - base ))" 1024)" "$(printf '%.2f' "$(ratio "$(( output + group ))" 1048576)")" at-most
  done
done

profiles=()
if [ "${PERF:-0}" = 1 ] && command -v perf >/dev/null; then
  for src in "${photos[@]}"; do
    for ext in bmp jpg; do
      perf record -q -o "$out/perf.data" "$cli" convert "png2$ext" --replace --out "$O" "$src" >/dev/null 2>&1
      top() { # top SORT COUNT: the largest entries of the profile, "share name (library)"
        { perf report -i "$out/perf.data" --no-children --sort "$1" -g none -t '|' 2>/dev/null || true; } |
          awk -F'|' -v count="$2" '/%/ && !/^#/ && n < count {gsub(/ /, "", $1); gsub(/ +$/, "", $2);
            gsub(/ +$/, "", $3); sub(/^\[.\] /, "", $3);
            printf "%s%s %s%s", (n ? "; " : ""), $1, $2, ($3 == "" ? "" : " " $3); ++n}'
      }
      profiles+=("$(basename "$src" .png) → $ext: by library $(top dso 4); by symbol $(top dso,symbol 5)")
    done
  done
fi

section="$out/section.md"
{
  echo "<!-- png-rows: written by bench/png-rows/run.sh -->"
  echo "## Conversions out of PNG, rows straight into the writer"
  echo
  echo "Written by \`bench/png-rows/run.sh\` ($(written_at));"
  echo "load average at the start $load_at_start, at the end $(load_average). Medians of $runs runs,"
  echo "contenders alternating. 4000 x 3000 photos: photo (RGB, 8 bits), photo-rgb16 (RGB, 16 bits),"
  echo "photo-rgba16 (RGBA, 16 bits, alpha from a gradient). \"whole\": the same conversion through"
  echo "the whole picture (bench_png_whole, the road before). Peak memory of varnelo-cli --version:"
  echo "$(printf '%.1f' "$(ratio "$base" 1024)") MiB."
  echo
  echo "| conversion | CPU s varnelo | whole | ImageMagick | wall s varnelo | whole | ImageMagick | CPU ÷ ImageMagick | CPU ÷ whole | peak MiB varnelo | whole | ImageMagick | output MiB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "| Goal | Figure | Limit | |"
  echo "|---|---:|---:|---|"
  printf '%s\n' "${goal_rows[@]}"
  if [ ${#profiles[@]} -gt 0 ]; then
    echo
    echo "Where varnelo-cli's time goes (perf record, one run each): the shares of the four largest libraries, then of the five largest symbols (libz's own are unnamed addresses in its inflate loop):"
    echo
    printf -- '- %s\n' "${profiles[@]}"
  fi
  echo "<!-- /png-rows -->"
} >"$section"
cat "$section"
replace_section png-rows "$section" "$results"

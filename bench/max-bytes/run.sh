#!/usr/bin/env bash
# varnelo-cli resize --max-bytes on the twenty benchmark photos: how many
# encodings a photo takes, and the time of the run against the same run at a
# fixed quality (medians of whole processes, the two alternating). Writes its
# own section of RESULTS (bench/RESULTS.md), replacing an earlier one.
# Usage: bench/max-bytes/run.sh BUILD_DIR [RESULTS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "${1:-build-bench}" "${2:-}"
runs=${BATCH_RUNS:-5}
pics="$here/../out/pictures"
out="$here/../out/max-bytes"
size=1600x1200
# The goal's limit, which the benchmark photos mostly meet at quality 90
# already, and one that makes every photo search.
limits=(500K 200K)
cmake --build "$build" --target varnelo-cli bench_max_bytes_tries >/dev/null
bash "$here/../make-pictures.sh" "$pics"
batch=("$pics"/batch/*.jpg)
rm -rf "$out"; mkdir -p "$out/tries" "$out/run"
load_at_start=$(load_average)

verdict() { [ "$(echo "$1 > $2" | bc -l)" = 1 ] && echo missed || echo met; }
rows=() notes=()
for limit in "${limits[@]}"; do
  limit_bytes=$(( ${limit%K} * 1024 ))
  # --- Encodings a photo ------------------------------------------------------
  rm -rf "$out/tries"; mkdir -p "$out/tries"
  "$bin/bench_max_bytes_tries" "$out/tries" "${size%x*}" "${size#*x}" "$limit_bytes" "${batch[@]}" \
    >"$out/tries.txt"
  mean_tries=$(awk '/^mean/ {print $2}' "$out/tries.txt")
  largest=$(find "$out/tries" -type f -printf '%s\n' | sort -n | tail -n1)
  qualities=$(awk '/quality/ {print $3}' "$out/tries.txt" | sort -n | uniq -c |
    awk '{printf "%s%s × %s", sep, $1, $2; sep=", "}')
  most=$(awk '/encodings/ {print $5}' "$out/tries.txt" | sort -n | tail -n1)

  # --- Time -------------------------------------------------------------------
  fixed=(resize --size "$size" --jobs 2 --out "$out/run" "${batch[@]}")
  limited=(resize --size "$size" --jobs 2 --max-bytes "$limit" --out "$out/run" "${batch[@]}")
  rm -f "$out"/*.wall "$out"/*.cpu
  for ((i = 0; i < runs; i++)); do
    for which in fixed limited; do
      [ $((i % 2)) = 1 ] && which=$([ $which = fixed ] && echo limited || echo fixed)
      rm -rf "$out/run"; mkdir -p "$out/run"
      declare -n args=$which
      log="$out/time.log" start=$EPOCHREALTIME
      /usr/bin/time -f '%U %S' -o "$log" "$bin/varnelo-cli" "${args[@]}" 2>/dev/null
      end=$EPOCHREALTIME
      echo "$end - $start" | bc -l >>"$out/$which.wall"
      awk '{print $1 + $2}' "$log" >>"$out/$which.cpu"
      unset -n args
    done
  done
  wall_ratio=$(echo "$(median_of "$out/limited.wall") / $(median_of "$out/fixed.wall")" | bc -l)
  cpu_ratio=$(echo "$(median_of "$out/limited.cpu") / $(median_of "$out/fixed.cpu")" | bc -l)
  rows+=("$(printf '| %s: encodings a photo (mean; most %s) | %.2f | | 3 | %s |' "$limit" "$most" "$mean_tries" "$(verdict "$mean_tries" 3)")")
  rows+=("$(printf '| %s: time ÷ fixed quality | %.2f | %.2f | 1.6 | %s |' "$limit" "$wall_ratio" "$cpu_ratio" "$(verdict "$wall_ratio" 1.6)")")
  notes+=("$limit: qualities chosen (photos × quality) $qualities; largest file $largest bytes (limit $limit_bytes).")
done

# --- The section of RESULTS.md ------------------------------------------------
section="$out/section.md"
{
  echo "<!-- max-bytes: written by bench/max-bytes/run.sh -->"
  echo "## Size limit (varnelo-cli resize --max-bytes)"
  echo
  echo "Written $(written_at); load average at the start $load_at_start, at the end $(load_average)."
  echo "The twenty batch photos (4000 x 3000) to $size with \`--max-bytes\`, against the"
  echo "same run at the fixed quality 90 (\`--jobs 2\` both; medians of $runs runs each,"
  echo "the two alternating). The goal's limit is 500K; at 200K every photo has to"
  echo "search. The encodings are counted by bench_max_bytes_tries, which resizes"
  echo "as varnelo-cli does."
  echo
  echo "| Goal | Figure | CPU ratio | Limit | |"
  echo "|---|---:|---:|---:|---|"
  printf '%s\n' "${rows[@]}"
  echo
  printf -- '- %s\n' "${notes[@]}"
  echo "<!-- /max-bytes -->"
} >"$section"

replace_section max-bytes "$section" "$results"
cat "$section" >&2

#!/usr/bin/env bash
# Start-up of varnelo-cli and of the window program (--version: the dynamic
# loader has mapped and relocated every library the program links, main has
# run), as built, where libheif is opened only when a HEIF photo comes,
# against the same programs with libheif loaded at start (LD_PRELOAD: what
# linking it costs, with the HEVC, AV1 and encoder libraries it pulls in).
# Each run through env under perf stat, contenders alternating, RUNS runs
# (default 41); wall time and the process's CPU time (task-clock, steadier on a
# loaded machine), medians in milliseconds with the quartiles as spread. Also checks that the
# programs as built load no libheif at start. Prints its table and writes its
# own section of RESULTS (bench/RESULTS.md).
# Usage: bench/startup/run.sh BUILD_DIR [RESULTS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "${1:-build-bench}" "${2:-}"
runs=${RUNS:-41}
out="$here/../out/startup"
mkdir -p "$out"
cmake --build "$build" --target varnelo-cli varnelo >/dev/null
heif=$(ldconfig -p | awk '/libheif\.so\.1 / {print $NF; exit}')
[ -n "$heif" ] || { echo "libheif not installed" >&2; exit 1; }
load_at_start=$(load_average)

programs=("$bin/varnelo-cli" "$bin/varnelo")
loaded=()
for p in "${programs[@]}"; do
  n=$(LD_DEBUG=libs "$p" --version 2>&1 >/dev/null | grep -c 'calling init:.*libheif' || true)
  loaded+=("$(basename "$p"): $n")
done

# quartiles FILE: "median (first quartile – third quartile)" in ms.
quartiles() {
  sort -g "$1" | awk '{a[NR] = $1 * 1000} END {
    printf "%.2f (%.2f – %.2f)", a[int((NR + 1) / 2)], a[int((NR + 3) / 4)], a[int((3 * NR + 1) / 4)] }'
}
rows=()
for p in "${programs[@]}"; do
  name=$(basename "$p")
  rm -f "$out"/*.t
  for i in $(seq "$runs"); do
    for k in 0 1; do
      if [ $(( (i + k) % 2 )) -eq 0 ]; then pre="" kind=plain; else pre="$heif" kind=heif; fi
      start=$EPOCHREALTIME
      perf stat -x, -e task-clock -o "$out/stat" -- \
        env LD_PRELOAD="$pre" QT_QPA_PLATFORM=offscreen "$p" --version >/dev/null
      end=$EPOCHREALTIME
      echo "$end - $start" | bc -l >>"$out/$kind.t"
      awk -F, '/task-clock/ {print $1 / 1000}' "$out/stat" >>"$out/$kind.cpu"
    done
  done
  plain=$(median_of "$out/plain.t") with=$(median_of "$out/heif.t")
  plain_cpu=$(median_of "$out/plain.cpu") with_cpu=$(median_of "$out/heif.cpu")
  rows+=("$(printf '| %s --version | %s | %s | %.2f | %s | %s | %.2f |' "$name" "$(quartiles "$out/plain.t")" \
    "$(quartiles "$out/heif.t")" "$(echo "($with - $plain) * 1000" | bc -l)" \
    "$(quartiles "$out/plain.cpu")" "$(quartiles "$out/heif.cpu")" \
    "$(echo "($with_cpu - $plain_cpu) * 1000" | bc -l)")")
  echo "${rows[-1]}" >&2
done

section="$out/section.md"
{
  echo "<!-- startup: written by bench/startup/run.sh -->"
  echo "## Start-up without libheif"
  echo
  echo "Written by \`bench/startup/run.sh\` ($(written_at)); load average at the start"
  echo "$load_at_start, at the end $(load_average). $runs runs each, alternating; milliseconds,"
  echo "medians with the quartiles; both include env and perf stat's start. \"with libheif\": the same program with libheif preloaded, as a"
  echo "program linking it would load it. libheif's initialisers run at start as built (LD_DEBUG):"
  echo "$(IFS=,; echo "${loaded[*]}")."
  echo
  echo "| program | wall: as built (libheif on first use) | with libheif at start | difference | CPU (perf task-clock): as built | with libheif | difference |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
  echo "<!-- /startup -->"
} >"$section"
cat "$section"
replace_section startup "$section" "$results"

# Shared by the benchmark scripts, which source it first:
#   here="$(cd "$(dirname "$0")" && pwd)"; source "$here/../lib.sh"
bench_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# bench_args BUILD_DIR [RESULTS]: sets build (BUILD_DIR as a full path, so
# that it holds after a cd), bin (its programs) and results (the file the
# figures go to; bench/RESULTS.md without RESULTS).
bench_args() {
  build="$(cd "$1" && pwd)"
  bin="$build/bin"
  results="${2:-$bench_dir/RESULTS.md}"
}

# The load average over 1, 5 and 15 minutes: the results give it at a run's
# start and end, as a sign of how much else the machine was doing.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# When the figures were written and of which commit: "2024-05-01 12:00 UTC,
# commit 1a2b3c4".
written_at() {
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$bench_dir" rev-parse --short HEAD 2>/dev/null || echo '?')"
}

# replace_section NAME SECTION RESULTS: puts the file SECTION (from a line
# "<!-- NAME: ..." to "<!-- /NAME -->") in place of RESULTS's section of that
# name, or appends it, so that each benchmark rewrites only its own part.
replace_section() {
  local name="$1" section="$2" results="$3"
  touch "$results"
  awk -v file="$section" -v first="<!-- $name: " -v last="<!-- /$name -->" '
    index($0, first) == 1 { skipping = 1; while ((getline line < file) > 0) print line; done = 1; next }
    index($0, last) == 1 { skipping = 0; next }
    !skipping { print }
    END { if (!done) { print ""; while ((getline line < file) > 0) print line } }
  ' "$results" >"$results.new"
  mv "$results.new" "$results"
}

# ImageMagick 6 by its own name: Debian's plain convert may be another.
im=convert-im6.q16

# psnr A B: the PSNR of picture A against B in dB, two decimals.
psnr() { { compare-im6.q16 -metric PSNR "$1" "$2" null: 2>&1 || true; } | awk '{printf "%.2f", $1}'; }

# q WORD...: the words quoted for a command line run by bash -c.
q() { printf '%q ' "$@"; }

# median_of FILE: the median of the numbers in FILE, one per line.
median_of() { sort -g "$1" | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# timed OUT_TIMES OUT_RSS COMMAND...: runs COMMAND once, appending its wall
# time (seconds, to the microsecond) and peak resident memory (KiB).
timed() {
  local times="$1" rss="$2"; shift 2
  local log; log="$(mktemp)"
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$log" "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo "$end - $start" | bc -l >>"$times"
  cat "$log" >>"$rss"
  rm -f "$log"
}

# time_alternating NAME RUNS COMMAND...: each command (one string, run by
# bash -c) RUNS times, in turn and in reverse every other round, writing into
# the emptied folder "$out/o"; medians of wall time, CPU time and peak memory
# into wall, cpu and rss[NAME|index], associative arrays the caller declares.
time_alternating() {
  local name="$1" n="$2"; shift 2
  local cmds=("$@") i k order t="$out/t"
  rm -rf "$t"; mkdir -p "$t"
  for i in $(seq "$n"); do
    order=$(seq 0 $(( ${#cmds[@]} - 1 )))
    [ $(( i % 2 )) -eq 0 ] && order=$(echo "$order" | tac)
    for k in $order; do
      rm -rf "$out/o"; mkdir -p "$out/o"
      local start=$EPOCHREALTIME
      /usr/bin/time -f '%U %S %M' -o "$t/log" bash -c "${cmds[$k]}" >/dev/null 2>"$t/err" ||
        { echo "FAILED: ${cmds[$k]}: $(tail -n 3 "$t/err")" >&2; return 1; }
      echo "$EPOCHREALTIME - $start" | bc -l >>"$t/$k.wall"
      awk '{print $1 + $2}' "$t/log" >>"$t/$k.cpu"
      tail -n 1 "$t/log" | awk '{print $3}' >>"$t/$k.rss"
    done
  done
  for k in "${!cmds[@]}"; do
    wall[$name|$k]=$(median_of "$t/$k.wall")
    cpu[$name|$k]=$(median_of "$t/$k.cpu")
    rss[$name|$k]=$(median_of "$t/$k.rss")
  done
}

# judge_goal TEXT FIGURE LIMIT at-most|at-least: the goal's row, met or
# missed, added to the caller's goal_rows.
judge_goal() {
  local verdict=met
  if [ "$4" = at-most ]; then
    [ "$(echo "$2 > $3" | bc -l)" = 1 ] && verdict=missed
  else
    [ "$(echo "$2 < $3" | bc -l)" = 1 ] && verdict=missed
  fi
  goal_rows+=("$(printf '| %s | %.2f | %s %s | %s |' "$1" "$2" "$([ "$4" = at-most ] && echo '≤' || echo '≥')" "$3" "$verdict")")
}

# The real photograph the inputs are made from (a Debian wallpaper package,
# installed by tools/install-deps.sh).
BENCH_PHOTO=/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg

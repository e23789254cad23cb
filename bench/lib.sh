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

# The real photograph the inputs are made from (a Debian wallpaper package,
# installed by tools/install-deps.sh).
BENCH_PHOTO=/usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg

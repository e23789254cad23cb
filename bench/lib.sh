# Shared helpers for the benchmark scripts.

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

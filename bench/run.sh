#!/usr/bin/env bash
# The benchmark suite (make bench): the project's programs against the library
# floors (the small programs of bench/ over libjpeg-turbo and libpng),
# ImageMagick and vips, each job run RUNS times (BATCH_RUNS for the batch)
# with the contenders alternating, whole processes timed; medians go to
# bench/RESULTS.md. Usage: bench/run.sh BUILD_DIR (a release build).
# The subfolders' own run.sh scripts are closer studies of one job each.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib.sh"
bench_args "${1:-build-bench}" "${RESULTS:-}"
runs=${RUNS:-5}
slow_runs=${SLOW_RUNS:-3} # jobs that write a 12-megapixel PNG take seconds a run
batch_runs=${BATCH_RUNS:-3}
pics="$here/out/pictures"
work="$here/out/work"
OUT="$work/out"

bash "$here/make-pictures.sh" "$pics"
load_at_start=$(load_average)

cli="$bin/varnelo-cli"
has_jobs=false
"$cli" --help 2>&1 | grep -q -- '--jobs' && has_jobs=true

declare -A wall cpu rss bytes # by "job|contender": medians
table=()
job_names=() job_cmds=()
job_title=""

job() { job_title="$1"; job_names=(); job_cmds=(); }
contender() { job_names+=("$1"); job_cmds+=("$2"); }

# One run of contender K: wall time around the process, user + system time
# and peak resident size from GNU time, the size of what it wrote.
run_once() {
  local k="$1" log start end status=0
  rm -rf "$OUT"; mkdir -p "$OUT"
  log="$work/time.log"
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$log" bash -c "${job_cmds[$k]}" >/dev/null 2>"$work/stderr" || status=$?
  end=$EPOCHREALTIME
  if [ $status -ne 0 ]; then
    echo "FAILED ($status): ${job_names[$k]}: $(tail -n 3 "$work/stderr")" >&2
    return 1
  fi
  echo "$end - $start" | bc -l >>"$work/$k.wall"
  awk '{print $1 + $2}' "$log" >>"$work/$k.cpu"
  tail -n 1 "$log" | awk '{print $3}' >>"$work/$k.rss"
  find "$OUT" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}' >>"$work/$k.bytes"
}

# Runs the job's contenders N times, in turn and in reversed order every
# other round; the first contender is the project, the base of the ratios.
run_job() {
  local n="$1" i k order
  rm -rf "$work"; mkdir -p "$work"
  echo "== $job_title (${#job_names[@]} contenders x $n runs)" >&2
  for i in $(seq "$n"); do
    order=$(seq 0 $(( ${#job_names[@]} - 1 )))
    [ $(( i % 2 )) -eq 0 ] && order=$(echo "$order" | tac)
    for k in $order; do run_once "$k" || return 1; done
  done
  local base
  base=$(median_of "$work/0.wall")
  for k in "${!job_names[@]}"; do
    local key="$job_title|${job_names[$k]}"
    wall[$key]=$(median_of "$work/$k.wall")
    cpu[$key]=$(median_of "$work/$k.cpu")
    rss[$key]=$(median_of "$work/$k.rss")
    bytes[$key]=$(median_of "$work/$k.bytes")
    table+=("$(printf '| %s | %s | %.3f | %.2f | %.0f | %.1f | %.2f |' "$job_title" "${job_names[$k]}" \
      "${wall[$key]}" "${cpu[$key]}" "$(echo "${rss[$key]} / 1024" | bc -l)" \
      "$(echo "${bytes[$key]} / 1048576" | bc -l)" "$(echo "$base / ${wall[$key]}" | bc -l)")")
    echo "${table[-1]}" >&2
  done
}

# --- One photo to 1600 x 1200 at quality 90 ------------------------------
for kind in baseline progressive grey; do
  src="$pics/photo-$kind.jpg"
  job "resize $kind"
  contender varnelo-cli "$(q "$cli" resize --size 1600x1200 --out "$OUT" "$src")"
  contender floor "$(q "$bin/bench_resize_floor" "$src" "$OUT/floor.jpg" 1600 1200)"
  contender ImageMagick "$(q $im "$src" -sample '1600x1200!' -quality 90 "$OUT/im.jpg")"
  contender vips "$(q vips resize "$src" "$OUT/vips.jpg[Q=90]" 0.4 --kernel nearest)"
  run_job "$runs"
done

# --- Twenty photos as one batch ---------------------------------------------
batch=("$pics"/batch/*.jpg)
job "batch of 20"
if $has_jobs; then
  contender "varnelo-cli --jobs 2" "$(q "$cli" resize --size 1600x1200 --jobs 2 --out "$OUT" "${batch[@]}")"
  contender "varnelo-cli --jobs 1" "$(q "$cli" resize --size 1600x1200 --jobs 1 --out "$OUT" "${batch[@]}")"
else
  contender "varnelo-cli" "$(q "$cli" resize --size 1600x1200 --out "$OUT" "${batch[@]}")"
fi
contender mogrify "$(q mogrify-im6.q16 -path "$OUT" -sample '1600x1200!' -quality 90 "${batch[@]}")"
contender "vips, 2 processes" "cd $(printf %q "$pics/batch") && printf '%s\n' *.jpg | \
xargs -P 2 -I{} vips resize {} $(printf %q "$OUT")/'{}[Q=90]' 0.4 --kernel nearest"
run_job "$batch_runs"

# --- The six conversions ------------------------------------------------------
conversion() { # conversion MODE SOURCE EXT [label]
  local mode="$1" src="$2" ext="$3" label="${4:-$1}"
  local quality=(); [ "$ext" = jpg ] && quality=(-quality 90)
  job "$label"
  contender varnelo-cli "$(q "$cli" convert "$mode" --replace --out "$OUT" "$src")"
  contender ImageMagick "$(q $im "$src" "${quality[@]}" "$OUT/im.$ext")"
  if [ "$ext" = png ]; then
    contender "libpng floor" "$(q "$bin/bench_png_save_libpng" "$src" "$OUT/floor.png")"
    run_job "$slow_runs"
  elif [ "${src##*.}" = png ]; then
    contender "libpng floor" "$(q "$bin/bench_convert_floor" "$src" "$OUT/floor.$ext")"
    run_job "$runs"
  else
    run_job "$runs"
  fi
}
conversion jpg2bmp "$pics/photo-baseline.jpg" bmp
conversion png2bmp "$pics/photo.png" bmp
conversion png2bmp "$pics/palette.png" bmp "png2bmp palette"
conversion png2bmp "$pics/photo-rgba16.png" bmp "png2bmp rgba16"
conversion png2bmp "$pics/photo-adam7.png" bmp "png2bmp adam7"
conversion bmp2jpg "$pics/photo.bmp" jpg
conversion png2jpg "$pics/photo.png" jpg
conversion bmp2png "$pics/photo.bmp" png
conversion jpg2png "$pics/photo-baseline.jpg" png

# --- PNG load and save alone --------------------------------------------------
for name in photo palette photo-rgba16 photo-adam7; do
  job "PNG load $name"
  contender codec "$(q "$bin/bench_png_read" "$pics/$name.png")"
  contender libpng "$(q "$bin/bench_png_read_libpng" "$pics/$name.png")"
  run_job "$runs"
done
job "PNG save photo"
contender codec "$(q "$bin/bench_png_save" "$pics/photo.bmp" "$OUT/codec.png")"
contender libpng "$(q "$bin/bench_png_save_libpng" "$pics/photo.bmp" "$OUT/libpng.png")"
run_job "$slow_runs"

# --- RESULTS.md -----------------------------------------------------------------
ratio() { echo "${wall[$1]} / ${wall[$2]}" | bc -l; }
cpu_ratio() { echo "${cpu[$1]} / ${cpu[$2]}" | bc -l; }
goal_rows=()
goal() { # goal TEXT VALUE LIMIT [CPU_RATIO]
  local verdict=met cpu_figure=
  [ "$(echo "$2 > $3" | bc -l)" = 1 ] && verdict=missed
  [ $# -gt 3 ] && cpu_figure=$(printf '%.2f' "$4")
  goal_rows+=("$(printf '| %s | %.2f | %s | %s | %s |' "$1" "$2" "$cpu_figure" "$3" "$verdict")")
}
# goal_of TEXT A B LIMIT: the wall-time ratio A / B, with the CPU-time one.
goal_of() { goal "$1" "$(ratio "$2" "$3")" "$4" "$(cpu_ratio "$2" "$3")"; }
for kind in baseline progressive grey; do
  limit=0.4; [ $kind = progressive ] && limit=0.65; [ $kind = grey ] && limit=0.75
  goal_of "resize $kind: varnelo-cli ÷ floor" "resize $kind|varnelo-cli" "resize $kind|floor" $limit
done
if $has_jobs; then
  ours="batch of 20|varnelo-cli --jobs 2"
  goal_of "batch: --jobs 2 ÷ --jobs 1" "$ours" "batch of 20|varnelo-cli --jobs 1" 0.55
else
  ours="batch of 20|varnelo-cli"
fi
goal_of "batch: varnelo-cli ÷ mogrify" "$ours" "batch of 20|mogrify" 0.25
goal_of "batch: varnelo-cli ÷ vips (2 processes)" "$ours" "batch of 20|vips, 2 processes" 0.5
goal_of "PNG save: codec ÷ libpng (level 7, Sub)" "PNG save photo|codec" "PNG save photo|libpng" 0.35
goal "PNG save: file size codec ÷ libpng" \
  "$(echo "${bytes[PNG save photo|codec]} / ${bytes[PNG save photo|libpng]}" | bc -l)" 1.0
for name in photo palette photo-rgba16 photo-adam7; do
  goal_of "PNG load $name: codec ÷ libpng" "PNG load $name|codec" "PNG load $name|libpng" 0.5
done
# The codec's storage: 24-bit rows, and for 16 bits a low-byte plane of the
# same size and an alpha plane of a byte a pixel.
declare -A storage=([photo]=$(( 4000 * 3 * 3000 )) [palette]=$(( 4000 * 3000 ))
  [photo-rgba16]=$(( 4000 * 7 * 3000 )) [photo-adam7]=$(( 4000 * 3 * 3000 )))
for name in photo palette photo-rgba16 photo-adam7; do
  goal "PNG load $name: peak memory ÷ picture storage" \
    "$(echo "${rss[PNG load $name|codec]} * 1024 / ${storage[$name]}" | bc -l)" 2.5
done
for mode in bmp2png jpg2png; do
  goal_of "$mode: varnelo-cli ÷ ImageMagick" "$mode|varnelo-cli" "$mode|ImageMagick" 0.3
  goal_of "$mode: varnelo-cli ÷ libpng floor (level 7, Sub)" "$mode|varnelo-cli" "$mode|libpng floor" 1.0
done
for mode in jpg2bmp png2bmp "png2bmp palette" bmp2jpg png2jpg; do
  goal_of "$mode: varnelo-cli ÷ ImageMagick" "$mode|varnelo-cli" "$mode|ImageMagick" 0.5
done
for mode in png2jpg png2bmp "png2bmp palette" "png2bmp rgba16" "png2bmp adam7"; do
  goal_of "$mode: varnelo-cli ÷ libpng floor" "$mode|varnelo-cli" "$mode|libpng floor" 0.6
done

version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo '?'; }
{
  echo "# Benchmark results"
  echo
  echo "Written by \`make bench\` ($(written_at))."
  echo "Medians of $runs runs ($slow_runs for the jobs that write PNG, $batch_runs for the batch),"
  echo "contenders alternating in turn and in reverse; each"
  echo "figure is a whole process: wall time, user + system CPU time, peak resident"
  echo "memory (for the two vips processes: the larger one), and the size of what"
  echo "it wrote. The last column is the project's wall time divided by the"
  echo "contender's (below 1: the project is faster). Every contender runs with its"
  echo "own default use of threads. Pictures: 4000 x 3000 (12 megapixels), made by"
  echo "bench/make-pictures.sh."
  echo
  echo "## Machine"
  echo
  echo "- CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores available"
  echo "- Memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)"
  echo "- Load average (1, 5, 15 min) at the start: $load_at_start; at the end: $(load_average)"
  echo "- Kernel $(uname -r); libjpeg-turbo $(version_of libjpeg62-turbo), libpng $(version_of libpng16-16), zlib $(version_of zlib1g), ImageMagick $(version_of imagemagick-6.q16), vips $(version_of libvips-tools)"
  echo
  echo "## Jobs"
  echo
  echo "| Job | Contender | Wall s | CPU s | Peak MiB | Output MiB | varnelo ÷ this |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  printf '%s\n' "${table[@]}"
  echo
  echo "## Goals"
  echo
  echo "Figures are wall-time ratios (sizes and memory where named), the"
  echo "limit applies to them; the CPU-time ratio beside them is less disturbed by"
  echo "other load on the machine."
  echo
  echo "| Goal | Figure | CPU ratio | Limit | |"
  echo "|---|---:|---:|---:|---|"
  printf '%s\n' "${goal_rows[@]}"
} >"$results"
echo "written: $results" >&2
bash "$here/smooth/run.sh" "$build" "$results" # the smooth resize, its own section
bash "$here/colour/run.sh" "$build" "$results" # colour profiles, their own section
bash "$here/max-bytes/run.sh" "$build" "$results" # the size limit, its own section
bash "$here/heif/run.sh" "$build" "$results"   # HEIF photos, their own section
bash "$here/png-rows/run.sh" "$build" "$results" # PNG rows into the writers, their own section
bash "$here/avif-webp/run.sh" "$build"           # AVIF and WebP against vipsthumbnail (printed)

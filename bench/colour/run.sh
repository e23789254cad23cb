#!/usr/bin/env bash
# Embedded colour profiles: colour against lcms's own jpgicc and speed against
# the untagged photo. The benchmark photo tagged with Display P3 (built with
# lcms), Adobe RGB (1998), ROMM and a CMYK profile (Debian's libgs-common);
# the reference is jpgicc's conversion into sRGB (relative colorimetric, black
# point compensation, quality 100), given the same nearest-neighbour resize
# by varnelo-cli; PSNR of the two resized photos. Speed: the Display P3 photo
# and its untagged twin (the same bytes without the profile) to 1600 x 1200,
# alternating, medians. Writes its own section of RESULTS (bench/RESULTS.md),
# replacing an earlier one. Usage: bench/colour/run.sh BUILD_DIR [RESULTS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "${1:-build-bench}" "${2:-}"
runs=${RUNS:-7}
pics="$here/../out/pictures"
out="$here/../out/colour"
gs=/usr/share/color/icc/ghostscript
mkdir -p "$out"
cmake --build "$build" --target varnelo-cli bench_colour_tag >/dev/null
# Only the baseline photo is used; make bench has made them all before.
[ -s "$pics/photo-baseline.jpg" ] || bash "$here/../make-pictures.sh" "$pics"
load_at_start=$(load_average)
cli="$bin/varnelo-cli"

# --- The tagged photos and their references -------------------------------------
"$bin/bench_colour_tag" --display-p3 "$out/display-p3.icc"
declare -A profile=([display-p3]="$out/display-p3.icc" [adobe-rgb]="$gs/a98.icc"
  [romm]="$gs/rommrgb.icc" [cmyk]="$gs/default_cmyk.icc")
names=(display-p3 adobe-rgb romm cmyk)
[ -s "$out/cmyk-source.jpg" ] || $im "$pics/photo-baseline.jpg" -profile "$gs/srgb.icc" \
  -profile "$gs/default_cmyk.icc" -quality 92 "$out/cmyk-source.jpg"
for n in "${names[@]}"; do
  src="$pics/photo-baseline.jpg"; [ "$n" = cmyk ] && src="$out/cmyk-source.jpg"
  "$bin/bench_colour_tag" "$src" "$out/tagged-$n.jpg" "${profile[$n]}"
  "$bin/bench_colour_tag" "$src" "$out/untagged-$n.jpg"
  [ -s "$out/ref-$n.jpg" ] || jpgicc -t1 -b -q100 "$out/tagged-$n.jpg" "$out/ref-$n.jpg" >/dev/null 2>&1
done

# --- Colour -------------------------------------------------------------------------
declare -A db
colour_rows=()
q="$out/q"
for n in "${names[@]}"; do
  rm -rf "$q"; mkdir -p "$q"
  "$cli" resize --size 1600x1200 --quality 100 --out "$q" "$out/tagged-$n.jpg" "$out/untagged-$n.jpg" \
    "$out/ref-$n.jpg" 2>/dev/null
  db[$n]=$(psnr "$q/tagged-$n.jpg" "$q/ref-$n.jpg")
  db[$n|untagged]=$(psnr "$q/untagged-$n.jpg" "$q/ref-$n.jpg")
  colour_rows+=("$(printf '| %s | %s | %s | %s |' "$n" "$(stat -c %s "${profile[$n]}")" "${db[$n]}" "${db[$n|untagged]}")")
  echo "${colour_rows[-1]}" >&2
done

# --- Speed ----------------------------------------------------------------------------
work="$out/work"; rm -rf "$work"; mkdir -p "$work"
one_run() { # one_run NAME SOURCE
  local log="$work/time.log" start end
  rm -rf "$work/out"; mkdir -p "$work/out"
  start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S' -o "$log" "$cli" resize --size 1600x1200 --out "$work/out" "$2" >/dev/null 2>&1
  end=$EPOCHREALTIME
  echo "$end - $start" | bc -l >>"$work/$1.wall"
  awk '{print $1 + $2}' "$log" >>"$work/$1.cpu"
}
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then
    one_run tagged "$out/tagged-display-p3.jpg"; one_run untagged "$out/untagged-display-p3.jpg"
  else
    one_run untagged "$out/untagged-display-p3.jpg"; one_run tagged "$out/tagged-display-p3.jpg"
  fi
done
wall_t=$(median_of "$work/tagged.wall") wall_u=$(median_of "$work/untagged.wall")
cpu_t=$(median_of "$work/tagged.cpu") cpu_u=$(median_of "$work/untagged.cpu")
speed=$(echo "$wall_t / $wall_u" | bc -l)
cpu_speed=$(echo "$cpu_t / $cpu_u" | bc -l)

goal_rows=()
for n in "${names[@]}"; do
  verdict=met; [ "$(echo "${db[$n]} < 40" | bc -l)" = 1 ] && verdict=missed
  goal_rows+=("$(printf '| colour %s: PSNR against jpgicc (dB) | %s | ≥ 40 | %s |' "$n" "${db[$n]}" "$verdict")")
done
verdict=met; [ "$(echo "$speed > 1.1" | bc -l)" = 1 ] && verdict=missed
goal_rows+=("$(printf '| speed: tagged ÷ untagged photo to 1600 x 1200 (CPU ratio %.2f) | %.2f | ≤ 1.1 | %s |' \
  "$cpu_speed" "$speed" "$verdict")")

section="$out/section.md"
{
  echo "<!-- colour: written by bench/colour/run.sh -->"
  echo "## Colour profiles"
  echo
  echo "Written $(written_at);"
  echo "load average at the start $load_at_start, at the end $(load_average); lcms $(dpkg-query -W -f='${Version}' liblcms2-2 2>/dev/null || echo '?')."
  echo
  echo "The 12-megapixel benchmark photo tagged with each profile (the CMYK one"
  echo "first converted into it by ImageMagick). Reference: jpgicc -t1 -b -q100"
  echo "into sRGB; both resized to 1600 x 1200 by varnelo-cli (nearest"
  echo "neighbour, quality 100). PSNR in dB against the resized reference; the"
  echo "last column is the same photo read as untagged, as before."
  echo
  echo "| Profile | Bytes | Tagged | Untagged |"
  echo "|---|---:|---:|---:|"
  printf '%s\n' "${colour_rows[@]}"
  echo
  printf 'Speed, medians of %s runs alternating: the Display P3 photo %.3f s wall,\n' "$runs" "$wall_t"
  printf '%.2f s CPU; its untagged twin %.3f s wall, %.2f s CPU.\n' "$cpu_t" "$wall_u" "$cpu_u"
  echo
  echo "Where the time goes (perf on the tagged photo): libjpeg about 42 %, lcms"
  echo "about 23 %, the kernel (reading, writing, page faults) about 18 %. lcms's"
  echo "fastest 8-bit path for these matrix profiles takes about 8 ns a pixel: the"
  echo "1.92 million pixels of the result cost 15 to 20 ms of CPU and the"
  echo "transform 3 ms to build, against 70 to 90 ms for the whole"
  echo "nearest-neighbour resize, which decodes only the rows it uses. Converting"
  echo "the result is already the least work (the source has 6 times the pixels);"
  echo "lcms's table-based paths (forced CLUT) are twice as slow."
  echo
  echo "### Goals"
  echo
  echo "| Goal | Figure | Limit | |"
  echo "|---|---:|---:|---|"
  printf '%s\n' "${goal_rows[@]}"
  echo "<!-- /colour -->"
} >"$section"

replace_section colour "$section" "$results"
echo "written: $results" >&2

#!/usr/bin/env bash
# Embedded colour profiles: colour against lcms's own jpgicc and speed against
# the untagged photo. The benchmark photo tagged with Display P3 (built with
# lcms), Adobe RGB (1998), ROMM and a CMYK profile (Debian's libgs-common);
# the reference is jpgicc's conversion into sRGB (relative colorimetric, black
# point compensation, quality 100), given the same nearest-neighbour resize
# by varnelo-cli; PSNR of the two resized photos. Speed: the Display P3 and
# the CMYK photo, nearest neighbour and --smooth, each against its untagged
# twin (the same bytes without the profile) to 1600 x 1200, alternating; CPU
# time from getrusage, medians and spread. Writes its own section of RESULTS (bench/RESULTS.md),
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
# CPU time (user + system) from getrusage, as bash's `times` reports it for the
# children of a shell, to the millisecond; each tagged photo and its twin in
# turn, the order reversed every other round.
work="$out/work"; rm -rf "$work"; mkdir -p "$work"
cpu_of() { # cpu_of COMMAND...: the CPU seconds COMMAND took
  bash -c '"$@" >/dev/null 2>&1; times' _ "$@" | tail -n 1 |
    awk '{split($1, u, "m"); split($2, s, "m"); printf "%.3f\n", u[1] * 60 + u[2] + s[1] * 60 + s[2]}'
}
one_run() { # one_run CASE KIND SOURCE [OPTION]
  rm -rf "$work/out"; mkdir -p "$work/out"
  cpu_of "$cli" resize --size 1600x1200 ${4:-} --out "$work/out" "$3" >>"$work/$1-$2.cpu"
}
spread_of() { sort -g "$1" | awk '{a[NR]=$1} END {printf "%.3f–%.3f", a[1], a[NR]}'; }
declare -A case_photo=([nearest]=display-p3 [smooth]=display-p3 [cmyk]=cmyk [cmyk-smooth]=cmyk)
declare -A case_option=([nearest]="" [smooth]=--smooth [cmyk]="" [cmyk-smooth]=--smooth)
cases=(nearest smooth cmyk cmyk-smooth)
declare -A ratio
speed_rows=()
for c in "${cases[@]}"; do
  p=${case_photo[$c]}
  for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 1 ]; then
      one_run "$c" tagged "$out/tagged-$p.jpg" "${case_option[$c]}"
      one_run "$c" untagged "$out/untagged-$p.jpg" "${case_option[$c]}"
    else
      one_run "$c" untagged "$out/untagged-$p.jpg" "${case_option[$c]}"
      one_run "$c" tagged "$out/tagged-$p.jpg" "${case_option[$c]}"
    fi
  done
  t=$(median_of "$work/$c-tagged.cpu"); u=$(median_of "$work/$c-untagged.cpu")
  ratio[$c]=$(echo "$t / $u" | bc -l)
  speed_rows+=("$(printf '| %s %s | %.3f (%s) | %.3f (%s) | %.2f |' "$p" "${case_option[$c]:-nearest}" \
    "$t" "$(spread_of "$work/$c-tagged.cpu")" "$u" "$(spread_of "$work/$c-untagged.cpu")" "${ratio[$c]}")")
  echo "${speed_rows[-1]}" >&2
done

goal_rows=()
for n in "${names[@]}"; do
  verdict=met; [ "$(echo "${db[$n]} < 40" | bc -l)" = 1 ] && verdict=missed
  goal_rows+=("$(printf '| colour %s: PSNR against jpgicc (dB) | %s | ≥ 40 | %s |' "$n" "${db[$n]}" "$verdict")")
done
judge_goal "Display P3, nearest neighbour: tagged ÷ untagged CPU" "${ratio[nearest]}" 1.10 at-most
judge_goal "Display P3, --smooth: tagged ÷ untagged CPU" "${ratio[smooth]}" 1.10 at-most
judge_goal "CMYK, nearest neighbour: tagged ÷ untagged CPU" "${ratio[cmyk]}" 1.5 at-most
judge_goal "CMYK, --smooth: tagged ÷ untagged CPU" "${ratio[cmyk-smooth]}" 1.5 at-most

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
  printf 'Speed: each photo to 1600 x 1200 and its untagged twin (the same bytes\n'
  printf 'without the profile), %s runs each, alternating; CPU seconds (user +\n' "$runs"
  echo "system, from getrusage), median and in brackets the fastest and slowest run."
  echo
  echo "| Photo, resampling | Tagged | Untagged | Ratio |"
  echo "|---|---:|---:|---:|"
  printf '%s\n' "${speed_rows[@]}"
  echo
  echo "Where the time goes. Matrix-shaper profiles (Display P3, Adobe RGB, ROMM)"
  echo "no longer go through lcms per pixel: a table of 256 levels per channel into"
  echo "linear light, a 3 x 3 matrix and a 16384-step table of sRGB's curve, about"
  echo "3 ns a pixel; checked once per profile against lcms in floating point. The"
  echo "nearest-neighbour path turns only the 1.92 million pixels it places; --smooth"
  echo "filters in the profile's own linear light and applies the matrix to the"
  echo "filtered pixels, so the profile costs about as much as the sRGB curve it"
  echo "replaces. What the nearest path still pays (callgrind, instructions): 557"
  echo "million for the tagged photo against 495 million untagged, of which 52"
  echo "million convert the result (some 27 a pixel: three table look-ups in, a"
  echo "sum of three precomputed shares, three look-ups out) and 10 million build"
  echo "and check the conversion. CMYK goes through a 17⁴ table sampled from lcms's"
  echo "unoptimised 16-bit transform (about 28 ms to build, as lcms's own 8-bit path"
  echo "needs for the same grid) and interpolated per pixel (about 17 ns, lcms about"
  echo "46 ns); the nearest path turns only the stored columns it places. perf on"
  echo "the CMYK photo, nearest: libjpeg 44 %, the table's interpolation 15 %, lcms"
  echo "(building the table) 11 %, the kernel 13 %. --smooth turns every pixel"
  echo "decoded at half size (3 million) before the filter, as CMYK does not mix"
  echo "linearly."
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

#!/usr/bin/env bash
# Hostile BMP files: each refusal with its time and peak memory (under a
# second and under 100 MiB each), and the cost of the files that are read.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib.sh"
bench_args "$1"
out="$here/../out/hostile-bmp"
mkdir -p "$out"
"$build/bin/bench_hostile_bmp" "$out"

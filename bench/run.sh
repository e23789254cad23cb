#!/usr/bin/env bash
# Runs every benchmark (bench/*/run.sh) against the programs in BUILD_DIR/bin.
# Figures are medians of several runs, given as ratios to a reference
# measured in the same run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
for script in "$here"/*/run.sh; do
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$build"
done

#!/usr/bin/env bash
# Lintian on the package: every tag is shown, errors and warnings fail.
#   lintian-test.sh PACKAGE.deb
set -euo pipefail
command -v lintian >/dev/null || { echo "lintian fehlt (tools/install-deps.sh)"; exit 1; }
output=$(lintian --display-info --fail-on none "$1" 2>&1)
printf '%s\n' "$output"
if grep -qE '^[EW]: ' <<<"$output"; then
    echo "lintian meldet Fehler oder Warnungen"
    exit 1
fi
echo "lintian: kein Fehler, keine Warnung"

#!/usr/bin/env bash
# hardening-check on both programs of the package, as unpacked from it: PIE,
# stack protector, fortified functions, read-only relocations, immediate
# binding and control-flow protection must all be there.
#   hardening-test.sh PACKAGE.deb
set -euo pipefail
command -v hardening-check >/dev/null || { echo "hardening-check fehlt (devscripts, tools/install-deps.sh)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$1" "$work"
hardening-check "$work/usr/bin/varnelo" "$work/usr/bin/varnelo-cli"

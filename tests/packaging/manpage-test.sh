#!/usr/bin/env bash
# Keeps a manual page in step with its program's --help: every option, mode
# and preset --help names is in the page, the page carries the program's
# version, and it renders without a groff warning.
#   manpage-test.sh PROGRAM PAGE
set -euo pipefail
program=$1
page=$2
help=$("$program" --help)
version=$("$program" --version)
# The page as plain words: minus signs and font changes undone.
text=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$page")

failures=0
missing() {
    echo "$page: fehlt: $1 (steht in $(basename "$program") --help)"
    failures=$((failures + 1))
}

while read -r option; do
    grep -qE -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|\$)" <<<"$text" || missing "$option"
done < <(grep -oE -- '(^|[][ ,(|])--?[a-z][a-z-]*' <<<"$help" | grep -oE -- '--?[a-z][a-z-]*' | sort -u)

# Presets ("  --preset 2mp   1600 x 1200 ...") and modes ("  jpg2bmp   JPG -> BMP").
while read -r name width height; do
    grep -qx "\.B $name" <<<"$text" || missing "Vorgabe $name"
    grep -q "$width x $height" <<<"$text" || missing "Größe $width x $height"
done < <(sed -nE 's/^  --preset ([a-z0-9]+) +([0-9]+) x ([0-9]+).*/\1 \2 \3/p' <<<"$help")
while read -r mode caption; do
    grep -qx "\.B $mode" <<<"$text" || missing "Modus $mode"
    grep -qF "$caption" <<<"$text" || missing "\"$caption\""
done < <(sed -nE 's/^  ([a-z]{3,4}2[a-z]{3}) +(.*)/\1 \2/p' <<<"$help")

# "varnelo-cli 2.0" from --version, "Varnelo 2.0" in the title line.
grep -q "^\.TH .*\"Varnelo ${version##* }\"" "$page" || {
    echo "$page: Version ${version##* } fehlt in der .TH-Zeile"
    failures=$((failures + 1))
}

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || {
    echo "$page: groff meldet: $warnings"
    failures=$((failures + 1))
}

[ $failures -eq 0 ] && echo "$page passt zu $(basename "$program") --help"
exit $((failures > 0))

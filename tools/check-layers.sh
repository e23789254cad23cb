#!/usr/bin/env bash
# Holds the code to its layers: a file includes only from its own folder or
# from a layer below it, formats reach each other only through picture/ and
# colour/, and nothing outside app/ includes Qt.
#   app, cli -> convert, resize -> formats/* -> colour -> picture -> platform
# Usage: tools/check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# The folder a file belongs to: formats/<name> for a format, else the top folder.
layer_of() {
  case "$1" in
    formats/*/*) local rest="${1#formats/}"; echo "formats/${rest%%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

# What each layer may include besides itself.
allowed_below() {
  case "$1" in
    platform) echo "" ;;
    picture) echo "platform" ;;
    colour) echo "platform picture" ;;
    formats/*) echo "platform picture colour" ;;
    resize) echo "platform picture colour formats" ;;
    convert) echo "platform picture colour formats resize" ;;
    cli) echo "platform picture colour formats resize convert" ;;
    app) echo "platform picture colour formats resize convert" ;;
  esac
}

faults=0
while IFS= read -r -d '' file; do
  own="$(layer_of "$file")"
  allowed="$(allowed_below "$own")"
  while IFS= read -r line; do
    num="${line%%:*}"
    text="${line#*:}"
    if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z]*|qt[a-z]*)[/\>] ]]; then
      if [ "$own" != app ]; then
        echo "$file:$num: Qt außerhalb von app/: $text"
        faults=$((faults + 1))
      fi
      continue
    fi
    [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    inc="${BASH_REMATCH[1]}"
    # A name without a folder is the file's own folder.
    [[ "$inc" == */* ]] || continue
    target="$(layer_of "$inc")"
    [ "$target" = "$own" ] && continue
    ok=0
    for a in $allowed; do
      if [ "$a" = formats ]; then
        [[ "$target" == formats/* ]] && ok=1
      elif [ "$a" = "$target" ]; then
        ok=1
      fi
    done
    if [ $ok -eq 0 ]; then
      echo "$file:$num: $own darf $inc nicht einbinden"
      faults=$((faults + 1))
    fi
  done < <(grep -n '#[[:space:]]*include' "$file" || true)
done < <(find platform picture colour formats resize convert cli app \
           -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)

if [ $faults -ne 0 ]; then
  echo "$faults Einbindung(en) gegen die Schichten." >&2
  exit 1
fi
echo "Schichten eingehalten."

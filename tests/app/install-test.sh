#!/usr/bin/env bash
# Installs into a fresh prefix and checks what lands there, and that the
# installed program starts.
#   install-test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(bin/varnelo bin/varnelo-cli share/applications/varnelo.desktop
  share/kio/servicemenus/varnelo-verkleinern.desktop share/nemo/actions/varnelo-verkleinern.nemo_action
  share/man/man1/varnelo.1 share/man/man1/varnelo-cli.1
  share/bash-completion/completions/varnelo-cli share/metainfo/org.example.varnelo.metainfo.xml)
for size in 16 24 32 48 64 72 96 128; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/varnelo.png")
done
diff <(printf '%s\n' "${expected[@]}" | sort) <(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)

entry=$prefix/share/applications/varnelo.desktop
grep -qx 'Type=Application' "$entry"
grep -qx 'Name=Varnelo 2' "$entry"
grep -q '^Comment=.*verkleinern' "$entry"
grep -qx 'Categories=Graphics;' "$entry"
grep -qx 'Icon=varnelo' "$entry"
grep -qx "Exec=\"$prefix/bin/varnelo\" %F" "$entry"
grep -qx 'MimeType=image/jpeg;image/heif;image/heic;image/avif;image/webp;' "$entry"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
# The file managers' entries start the installed program with the chosen files.
for menu in share/kio/servicemenus/varnelo-verkleinern.desktop share/nemo/actions/varnelo-verkleinern.nemo_action; do
  grep -qx 'Name=Mit Varnelo verkleinern' "$prefix/$menu"
  grep -qx "Exec=\"$prefix/bin/varnelo\" %F" "$prefix/$menu"
  grep -q '^Mime[Tt]ypes\?=image/jpeg;' "$prefix/$menu"
done
appstreamcli validate --no-net "$prefix/share/metainfo/org.example.varnelo.metainfo.xml"
grep -q '<launchable type="desktop-id">varnelo.desktop</launchable>' \
  "$prefix/share/metainfo/org.example.varnelo.metainfo.xml"
# bash-completion finds the completion where it was installed.
XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -c \
  'source /usr/share/bash-completion/bash_completion && __load_completion varnelo-cli && complete -p varnelo-cli' \
  | grep -q -- '-F _varnelo_cli varnelo-cli'
for page in varnelo varnelo-cli; do
  LC_ALL=C.UTF-8 MANPATH=$prefix/share/man man -w $page | grep -qx "$prefix/share/man/man1/$page.1"
done
for size in 16 48 128; do
  file "$prefix/share/icons/hicolor/${size}x${size}/apps/varnelo.png" | grep -q "$size x $size, 8-bit/color RGBA"
done

# The installed program starts and keeps running until stopped.
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/varnelo"
status=$?
set -e
[ $status -eq 124 ] || { echo "varnelo ended by itself with status $status"; exit 1; }
"$prefix/bin/varnelo-cli" --help >/dev/null
"$prefix/bin/varnelo-cli" --version | grep -qx "varnelo-cli [0-9.]*"
"$prefix/bin/varnelo" --version | grep -qx "varnelo [0-9.]*"
echo "installed and started"

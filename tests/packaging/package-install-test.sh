#!/usr/bin/env bash
# Installs the Debian package with apt-get, runs both programs from it and
# purges it again; afterwards nothing the package had installed is left.
# Changes the machine, so it runs only as root on Debian, and only when
# varnelo is not installed already; otherwise it says why and skips (77).
#   package-install-test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
skip() {
    echo "Übersprungen: $*"
    exit 77
}
known() { dpkg-query -W -f='${db:Status-Abbrev}' varnelo 2>/dev/null | grep -q '^.[^n]'; }
[ "$(id -u)" -eq 0 ] || skip "der Paket-Test installiert ins System und läuft nur als root."
[ -r /etc/debian_version ] && command -v apt-get >/dev/null && command -v dpkg >/dev/null ||
    skip "kein Debian (apt-get, dpkg) auf diesem Rechner."
known && skip "varnelo ist schon installiert (oder nicht ganz entfernt); der Test lässt es, wie es ist."
[ -f "$deb" ] || { echo "Paket fehlt: $deb"; exit 1; }

export DEBIAN_FRONTEND=noninteractive
apt_options=(-y -q -o DPkg::Lock::Timeout=120 --no-install-recommends)
work=$(mktemp -d)
installed=""
# Whatever happens, the machine is left without varnelo.
cleanup() {
    if [ -n "$installed" ]; then
        timeout 300 apt-get purge "${apt_options[@]}" varnelo >/dev/null 2>&1 ||
            timeout 120 dpkg --purge varnelo >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# What the package holds, and which of those paths the machine has already
# (shared folders such as /usr/bin): only the others must go with the purge.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -E 's|^\./?|/|; s|(.)/$|\1|' | sort -u >"$work/contents"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/contents" >"$work/there-before"

installed=1
timeout 300 apt-get install "${apt_options[@]}" "$deb" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    exit 1
}
dpkg -L varnelo | sed 's|^/\.$|/|' | sort -u >"$work/files"
missing=$(comm -23 "$work/contents" "$work/files")
[ -z "$missing" ] || { echo "dpkg -L nennt nicht: $missing"; exit 1; }
for path in /usr/bin/varnelo /usr/bin/varnelo-cli /usr/share/applications/varnelo.desktop \
    /usr/share/man/man1/varnelo.1.gz /usr/share/man/man1/varnelo-cli.1.gz \
    /usr/share/bash-completion/completions/varnelo-cli /usr/share/doc/varnelo/copyright \
    /usr/share/icons/hicolor/48x48/apps/varnelo.png \
    /usr/share/kio/servicemenus/varnelo-verkleinern.desktop \
    /usr/share/nemo/actions/varnelo-verkleinern.nemo_action; do
    grep -qx "$path" "$work/files" || { echo "nicht im Paket: $path"; exit 1; }
    [ -e "$path" ] || { echo "nicht installiert: $path"; exit 1; }
done
grep -q '^/usr/share/metainfo/.*\.metainfo\.xml$' "$work/files" || { echo "keine AppStream-Datei im Paket"; exit 1; }

# Both programs as installed (not a copy under /usr/local that may come first).
help=$(cd "$work" && /usr/bin/varnelo-cli --help)
grep -q '^Aufruf: varnelo-cli resize' <<<"$help" || { echo "varnelo-cli --help: $help"; exit 1; }
version=$(/usr/bin/varnelo-cli --version)
grep -qx 'varnelo-cli [0-9.]*' <<<"$version" || { echo "varnelo-cli --version: $version"; exit 1; }
page=$(LC_ALL=C.UTF-8 man -w varnelo-cli)
[ "$page" = /usr/share/man/man1/varnelo-cli.1.gz ] || { echo "man -w varnelo-cli: $page"; exit 1; }
# The window for 3 s on a virtual display: still running when stopped (124);
# the outer limit kills (137) only if Xvfb itself hangs.
set +e
(cd "$work" && DBUS_SESSION_BUS_ADDRESS= QT_QPA_PLATFORM=xcb \
    timeout -s KILL 60 xvfb-run -a -s "-screen 0 1024x768x24" timeout 3 /usr/bin/varnelo) >"$work/window.log" 2>&1
status=$?
set -e
[ $status -eq 124 ] || { cat "$work/window.log"; echo "varnelo endete nach weniger als 3 s mit $status"; exit 1; }

timeout 300 apt-get purge "${apt_options[@]}" varnelo >"$work/purge.log" 2>&1 || {
    cat "$work/purge.log"
    exit 1
}
installed=""
known && { echo "varnelo ist nach purge noch bekannt"; exit 1; }
# Every path of the dpkg -L list is gone, but for those that were there before.
left=0
while read -r path; do
    grep -qxF -- "$path" "$work/there-before" && continue
    if [ -e "$path" ] || [ -L "$path" ]; then
        echo "nach purge übrig: $path"
        left=1
    fi
done <"$work/files"
[ $left -eq 0 ] || exit 1
echo "$(basename "$deb"): installiert, beide Programme gestartet, spurlos entfernt ($(wc -l <"$work/files") Pfade geprüft)"

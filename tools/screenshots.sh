#!/usr/bin/env bash
# Screenshots of the program's windows under Xvfb with openbox (and trayer as
# the notification area for the tray icon), written to docs/.
#   tools/screenshots.sh BUILD_DIR [main|folder|about|converter|tray]...
set -euo pipefail
build=$(realpath "$1")
shift
shots=("$@")
[ ${#shots[@]} -eq 0 ] && shots=(main folder about converter tray)
docs=$(realpath "$(dirname "$0")/../docs")
if [ -z "${SHOTS_UNDER_XVFB:-}" ]; then
  exec env SHOTS_UNDER_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "${shots[@]}"
fi
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
# The program sees a plain system of its own, with a user whose desktop
# holds a few folders, so that the folder dialog shows nothing of this
# machine.
home=/home/anna
sandbox=(bwrap --ro-bind /usr /usr --symlink usr/bin /bin --symlink usr/lib /lib
  --symlink usr/lib64 /lib64 --symlink usr/sbin /sbin --ro-bind /etc /etc --ro-bind /var /var
  --proc /proc --dev /dev --tmpfs /tmp --bind /tmp/.X11-unix /tmp/.X11-unix
  --tmpfs /home --dir "$home/Desktop/Urlaub 2026" --dir "$home/Desktop/Familienfeier"
  --dir "$home/Desktop/Verkleinert" --ro-bind "$XAUTHORITY" "$home/.Xauthority"
  --ro-bind "$build/bin" /opt/varnelo/bin
  --setenv HOME "$home" --setenv XAUTHORITY "$home/.Xauthority" --setenv QT_QPA_PLATFORM xcb)
openbox >/dev/null 2>&1 &
sleep 1
for shot in "${shots[@]}"; do
  tray=
  if [ "$shot" = tray ]; then
    xsetroot -solid '#3a6ea5'
    trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
    tray=$!
    sleep 1
  fi
  "${sandbox[@]}" /opt/varnelo/bin/show-window "$shot" 5 &
  sleep 3
  case $shot in
    main) title="Varnelo 2.0" ;;
    folder) title="Ordner suchen" ;;
    about) title="Über Varnelo 2" ;;
    converter) title="Bilder Konverter \\(Modus: png2jpg\\)" ;;
  esac
  if [ "$shot" = tray ]; then
    # The bottom right corner of the screen, where trayer sits.
    import -window root -crop 160x40+864+728 "$docs/tray-icon.png"
  else
    id=$(xdotool search --name "^$title\$" | head -1)
    # The window manager's frame around it, title bar included.
    parent=$(xwininfo -tree -id "$id" | awk '/Parent window id/{print $4}')
    root=$(xwininfo -root | awk '/Window id/{print $4}')
    [ "$parent" != "$root" ] && id=$parent
    import -window root -crop "$(xwininfo -id "$id" | awk '/Width/{w=$2}/Height/{h=$2}/Absolute upper-left X/{x=$4}/Absolute upper-left Y/{y=$4}END{print w "x" h "+" x "+" y}')" \
      "$docs/$shot-window.png"
  fi
  wait %% 2>/dev/null || true
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
done

#!/usr/bin/env bash
# Runs the command on an X server of its own (Xvfb, 1024x768, 24 bits). The
# server picks a free display number itself and names it once it takes
# connections, so servers started at the same moment by other test runs
# never collide (choosing a free number first and starting the server after
# can).
set -euo pipefail

work=$(mktemp -d)
server=
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/log" &
server=$!
number=
read -r -t 120 number <"$work/display" || true
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi

DISPLAY=":$number" XAUTHORITY= "$@"

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Does nothing when they are all present, so the Makefile can call it every time.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  clang
  qt6-base-dev qt6-base-private-dev libgl-dev libxcb1-dev
  libjpeg62-turbo-dev libjpeg-turbo-progs zlib1g-dev libdeflate-dev libexif-dev
  liblcms2-dev liblcms2-utils libgs-common libheif-dev libheif-examples libwebp-dev webp
  libgtest-dev libpng-dev
  imagemagick libvips-tools time bc
  lomiri-wallpapers-20.04
  fonts-liberation qt6-translations-l10n
  xvfb xauth openbox trayer xdotool x11-utils x11-xserver-utils bubblewrap
  file desktop-file-utils
  dpkg-dev debhelper lintian appstream bash-completion man-db devscripts
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

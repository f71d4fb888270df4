#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running kanadamari need, once.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang clang-format libclang-rt-14-dev python3
  libgtest-dev libgmock-dev libbenchmark-dev
  skkdic skkdic-extra skkdic-cdb
  qt6-base-dev libxcb1-dev fonts-ipafont-gothic
  xvfb xauth trayer openbox xdotool imagemagick weston qt6-translations-l10n
  emacs-nox ddskk libskk-utils
  desktop-file-utils groff-base systemd debhelper dpkg-dev lintian
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then sudo="sudo"; else
    echo "kanadamari: these packages are missing and installing needs root: ${missing[*]}" >&2
    exit 1
  fi
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

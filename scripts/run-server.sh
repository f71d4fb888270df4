#!/usr/bin/env bash
# Runs kanadamari on a real default: installs what its build needs when missing (as root: the
# compiler, CMake and skkdic, and Qt for the tray program when there is a display), builds it
# as the user who ran this (also through sudo), writes a settings file beside the executable when
# there is none, and starts the server: the tray program with a display, else the headless one.
# Arguments are passed on to kanadamari (e.g. --threads 2).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/run
settings=$build/app/kanadamari.ini
dictionary=/usr/share/skk/SKK-JISYO.L

display=no
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && display=yes
bash scripts/install-deps.sh run
if [ "$display" = yes ] && ! bash scripts/install-deps.sh tray 2>/dev/null; then
  echo "Qt 6 is not installed: running the headless server. For the tray program, install as"
  echo "root: su -c 'apt-get install --no-install-recommends qt6-base-dev libxcb1-dev pkg-config'"
  display=no
fi

# Through sudo, the build and the server belong to the user who asked, not to root: a build
# tree owned by root would make that user's next run fail.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  exec runuser -u "$SUDO_USER" -- env DISPLAY="${DISPLAY:-}" WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}" \
    bash scripts/run-server.sh "$@"
fi
if [ -e "$build" ] && [ ! -O "$build" ]; then
  echo "kanadamari: $build belongs to $(stat -c %U "$build") (an earlier run as that user)" >&2
  echo "remove it, e.g.: su -c 'rm -r $(pwd)/$build', and run this again" >&2
  exit 1
fi

gui=OFF
program=kanadamari
if [ "$display" = yes ]; then
  gui=ON
  program=kanadamari-tray
fi
if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q "^KANADAMARI_GUI:BOOL=$gui\$" "$build/CMakeCache.txt"; then
  echo "Configuring the build in $build (tray program: $gui)"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKANADAMARI_GUI=$gui \
    -DBUILD_TESTING=OFF -DKANADAMARI_BENCH=OFF >/dev/null
fi
jobs=${KANADAMARI_JOBS:-$(bash scripts/jobs.sh)}
echo "Building $program (-j $jobs)"
cmake --build "$build" -j "$jobs" --target "$program"

if [ ! -f "$dictionary" ]; then
  echo "kanadamari: $dictionary is missing; install it as root: su -c 'apt-get install skkdic'" >&2
  exit 1
fi
if [ ! -e "$settings" ]; then
  printf 'SKK-JISYO=%s\nSKK-PORT=1178\nSKK-LISTEN=loopback\n' "$dictionary" >"$settings"
  echo "Wrote $settings (answers this machine only; remove its SKK-LISTEN line to serve others)"
fi

exec "$build/app/$program" --settings "$settings" "$@"

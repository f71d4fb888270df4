#!/usr/bin/env bash
# Runs kanadamari on a real default: builds it if needed, installs Debian's skkdic when the
# dictionary is missing (as root), writes a settings file beside the executable when there is
# none, and starts the server, without a tray icon when there is no display. Arguments are
# passed on to kanadamari (e.g. --headless).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/run
binary=$build/app/kanadamari
settings=$binary.ini
dictionary=/usr/share/skk/SKK-JISYO.L

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }

if ! command -v cmake >/dev/null || ! command -v c++ >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing the build tools"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      build-essential cmake
  else
    echo "kanadamari: cmake or a C++ compiler is missing; run: sudo bash scripts/install-deps.sh" >&2
    exit 1
  fi
fi

gui=OFF
installed qt6-base-dev && gui=ON
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKANADAMARI_GUI=$gui \
    -DBUILD_TESTING=OFF -DKANADAMARI_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target kanadamari >/dev/null

if [ ! -f "$dictionary" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing skkdic for $dictionary"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends skkdic
  else
    echo "kanadamari: $dictionary is missing; install it with: sudo apt-get install skkdic" >&2
    exit 1
  fi
fi

if [ ! -e "$settings" ]; then
  printf 'SKK-JISYO=%s\nSKK-PORT=1178\nSKK-LISTEN=loopback\n' "$dictionary" >"$settings"
  echo "Wrote $settings (answers this machine only; remove its SKK-LISTEN line to serve others)"
fi

args=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then args+=(--headless); fi
exec "$binary" "${args[@]}" "$@"

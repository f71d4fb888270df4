#!/usr/bin/env bash
# Installs the Debian packages of the named sets that are missing, once; the one place that
# installs packages.
#   run    what building and running the headless server needs: the compiler, CMake, skkdic, and
#          libcurl and the JSON parser of the web conversion source
#   tray   what the tray program adds: Qt 6 and the XCB headers
#   test   everything scripts/test.sh needs (the sets above, the test and packaging tools, the
#          SKK clients, Xvfb, and git, through which the format check lists the sources)
# Usage: install-deps.sh [SET...]   (default: test). As root it installs; otherwise it uses sudo
# when that works without a password, else it says what to run as root and exits 1.
set -euo pipefail

declare -A sets=(
  [run]="g++ make cmake skkdic libcurl4-openssl-dev nlohmann-json3-dev"
  [tray]="qt6-base-dev libxcb1-dev pkg-config"
  [test]="build-essential cmake pkg-config clang clang-format libclang-rt-14-dev python3
    libgtest-dev libgmock-dev libbenchmark-dev skkdic skkdic-extra skkdic-cdb
    libcurl4-openssl-dev nlohmann-json3-dev
    qt6-base-dev libxcb1-dev fonts-ipafont-gothic qt6-translations-l10n
    xvfb xauth trayer openbox xdotool imagemagick weston qt6-wayland dbus
    emacs-nox ddskk libskk-utils yaskkserv
    desktop-file-utils groff-base systemd debhelper dpkg-dev lintian git"
)

wanted=()
for set in "${@:-test}"; do
  [ -n "${sets[$set]:-}" ] || { echo "install-deps: no package set '$set' (run, tray, test)" >&2; exit 2; }
  read -r -a names <<<"$(echo ${sets[$set]})"
  wanted+=("${names[@]}")
done

missing=()
for p in "${wanted[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

command=(apt-get install -y --no-install-recommends "${missing[@]}")
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo)
  else
    echo "kanadamari: these Debian packages are missing: ${missing[*]}" >&2
    echo "install them as root, then run this again:" >&2
    echo "  su -c 'apt-get update && ${command[*]}'" >&2
    exit 1
  fi
fi
# apt's own lines go to a log: a few hundred of them would hide what this script says.
log=$(mktemp "${TMPDIR:-/tmp}/kanadamari-apt-XXXXXX.log")
echo "Installing ${#missing[@]} Debian packages (and what they need): ${missing[*]}"
echo "  (apt-get's output: $log)"
if ! { "${as_root[@]}" apt-get update -q &&
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${command[@]}"; } >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "kanadamari: installing the packages failed (see $log)" >&2
  exit 1
fi
echo "Installed: ${missing[*]}"
rm -f "$log"

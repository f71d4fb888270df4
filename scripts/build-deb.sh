#!/usr/bin/env bash
# Builds the two packages, kanadamari (the headless server) and kanadamari-tray (the tray
# program), with dpkg-buildpackage from a copy of the source tree in a temporary directory
# (dpkg-buildpackage writes into debian/ and beside the source), checks them with lintian at its
# pedantic level (any tag fails) and that the server's dependencies hold no Qt or X library, and
# leaves the .debs in build/deb/.
# The package's tests run unless DEB_BUILD_OPTIONS has nocheck (the test command sets it, having
# run the same tests just before).
# Usage: scripts/build-deb.sh   Needs: dpkg-dev debhelper lintian and the Build-Depends.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in dpkg-buildpackage dh lintian; do
  command -v "$tool" >/dev/null || { echo "build-deb: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kanadamari-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/kanadamari"
# The tracked and new files, without build trees and other ignored ones.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$work/kanadamari"
else
  tar --exclude='./build*' -cf - . | tar -xf - -C "$work/kanadamari"
fi

jobs=${DEB_JOBS:-$(bash scripts/jobs.sh)}
mkdir -p build/deb
log=$(pwd)/build/deb/build.log
echo "build-deb: dpkg-buildpackage -b in $work (log: build/deb/build.log)"
(cd "$work/kanadamari" &&
  DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-} parallel=$jobs" dpkg-buildpackage -b -us -uc \
    >"$log" 2>&1) || {
  tail -n 60 "$log" >&2
  echo "build-deb: dpkg-buildpackage failed" >&2
  exit 1
}
changes=$(ls "$work"/kanadamari_*.changes)
echo "build-deb: lintian --pedantic"
lintian --pedantic --fail-on error,warning,info,pedantic "$changes"
# The headless server must install without a display stack.
headless=$(ls "$work"/kanadamari_*.deb)
depends=$(dpkg-deb -f "$headless" Depends)
echo "build-deb: kanadamari depends on: $depends"
if echo "$depends" | grep -Eiq 'qt|libx|libgl|mesa|kanadamari-tray'; then
  echo "build-deb: the headless package depends on the display stack: $depends" >&2
  exit 1
fi
# libcurl is loaded only for a web entry: recommended, never linked.
for deb in "$work"/kanadamari_*.deb "$work"/kanadamari-tray_*.deb; do
  if dpkg-deb -f "$deb" Depends | grep -q libcurl; then
    echo "build-deb: $(basename "$deb") depends on libcurl, which only a web entry loads" >&2
    exit 1
  fi
done
rm -f build/deb/*.deb
cp "$work"/kanadamari_*.deb "$work"/kanadamari-tray_*.deb build/deb/
ls -l build/deb/

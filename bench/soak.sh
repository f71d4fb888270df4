#!/usr/bin/env bash
# Builds the soak in build/soak and runs it for SOAK_SECONDS seconds (default 600; CI uses 60)
# against a copy of /usr/share/skk/SKK-JISYO.L (a generated dictionary when it is missing).
# Loopback only. Exits non-zero on a mismatched reply, on growth of the server's descriptors or
# resident memory, or when the server does not keep running.
set -euo pipefail
cd "$(dirname "$0")/.."
# SOAK_BUILD names an existing build directory to reuse (the test script passes its own).
build=${SOAK_BUILD:-build/soak}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKANADAMARI_GUI=OFF -DBUILD_TESTING=OFF \
    -DKANADAMARI_WERROR=ON >/dev/null
fi
cmake --build "$build" -j "$(bash scripts/jobs.sh)" --target soak >/dev/null
exec "$build/bench/soak" --seconds "${SOAK_SECONDS:-600}"

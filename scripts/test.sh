#!/usr/bin/env bash
# Checks the formatting, builds kanadamari and runs every test: a Release build, then the same
# tests built with AddressSanitizer and UndefinedBehaviorSanitizer, the dictionary and server
# tests built with ThreadSanitizer, a bounded run of every fuzz target, a one-minute soak under
# load, and the .deb built and checked with lintian. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything below runs with a private HOME and XDG directories: no test, fuzz run or soak
# writes into the real ones.
if [ -z "${KANADAMARI_TEST_HOME:-}" ]; then
  KANADAMARI_TEST_HOME=1 exec bash tests/support/private_home.sh bash scripts/test.sh "$@"
fi
bash scripts/install-deps.sh test

echo "== Formatting"
bash scripts/check-format.sh

jobs=$(bash scripts/jobs.sh)
run_build() {  # run_build DIR CMAKE-OPTIONS...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DKANADAMARI_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs")
}

echo "== Release build and tests"
run_build build/release -DCMAKE_BUILD_TYPE=Release
echo "== Sanitizer build and tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKANADAMARI_SANITIZE=ON -DKANADAMARI_BENCH=OFF
echo "== ThreadSanitizer build of the dictionary, server and remote-source tests"
# Only the suites whose code runs on several threads at once: the whole tree would double the
# build time for code that runs on one thread.
cmake -S . -B build/tsan -DKANADAMARI_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKANADAMARI_TSAN=ON \
  -DKANADAMARI_GUI=OFF -DKANADAMARI_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target dict_tests server_tests remote_tests
for suite in dict server remote; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "build/tsan/tests/$suite/${suite}_tests" \
    --gtest_brief=1
done
echo "== Fuzzing (FUZZ_SECONDS=${FUZZ_SECONDS:-30} per target)"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} bash scripts/fuzz.sh
echo "== Soak (SOAK_SECONDS=${SOAK_SECONDS:-60})"
SOAK_BUILD=build/release SOAK_SECONDS=${SOAK_SECONDS:-60} bash bench/soak.sh
echo "== Debian package (dpkg-buildpackage without its tests, which ran above; lintian)"
DEB_BUILD_OPTIONS=nocheck bash scripts/build-deb.sh
echo "== All tests passed"

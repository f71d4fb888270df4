#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and runs each of them for FUZZ_SECONDS seconds (default 40), side by side, on a
# temporary copy of its seed corpus from fuzz/corpus/. Prints executions per second and the
# coverage reached per target. Exits non-zero when a target crashes or breaks an invariant; the
# input that did it is kept in build/fuzz/crashes/. A longer local run: FUZZ_SECONDS=1800.
# Takes FUZZ_SECONDS plus the build (about a minute from scratch).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${FUZZ_SECONDS:-40}
build=build/fuzz
targets=(request_fuzzer dictionary_fuzzer cdb_fuzzer settings_fuzzer upstream_reply_fuzzer
  web_reply_fuzzer)

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2; exit 2; }
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKANADAMARI_FUZZ=ON -DKANADAMARI_SANITIZE=ON -DKANADAMARI_WERROR=ON -DKANADAMARI_GUI=OFF \
  -DKANADAMARI_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(bash scripts/jobs.sh)" --target "${targets[@]}"

# The targets write small files for every input: a memory file system keeps that cheap.
base=${TMPDIR:-/tmp}
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then base=/dev/shm; fi
work=$(mktemp -d "$base/kanadamari-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/tmp"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  (
    cd "$work/$target"
    TMPDIR="$work/$target/tmp" "$root/$build/fuzz/$target" -max_total_time="$seconds" \
      -max_len=8192 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$work/$target/" corpus >log 2>&1 && echo 0 >status || echo $? >status
  ) &
done
wait

failed=0
printf '%-20s %10s %12s %14s %8s\n' target runs exec/s "edges covered" corpus
for target in "${targets[@]}"; do
  dir=$work/$target
  status=$(cat "$dir/status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  edges=$(grep -o 'Loaded 1 modules *([0-9]* inline' "$dir/log" | grep -o '[0-9]*' | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1 | grep -o '[0-9]*' || true)
  units=$(ls "$dir/corpus" | wc -l)
  printf '%-20s %10s %12s %14s %8s\n' "$target" "${runs:-?}" "${speed:-?}" \
    "${cov:-?} of ${edges:-?}" "$units"
  if [[ $status != 0 ]]; then
    failed=1
    mkdir -p "$build/crashes"
    for artifact in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
      [[ -e $artifact ]] && cp "$artifact" "$build/crashes/$target-$(basename "$artifact")"
    done
    echo "== $target failed (status $status); its input is in $build/crashes/:" >&2
    grep -E -A12 'invariant broken|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error' \
      "$dir/log" | head -40 >&2
  fi
done
exit $failed

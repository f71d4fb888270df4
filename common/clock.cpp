/*
 * Reads kernel clocks and folds each timespec into one 64-bit nanosecond count, so 2 s and 5 ns
 * become 2000000005.
 */
#include "common/clock.h"

#include <time.h>

namespace kanadamari {

namespace {

int64_t Nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return Nanoseconds(now);
}

int64_t ThreadCpuNs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return Nanoseconds(now);
}

}  // namespace kanadamari

#pragma once

#include <cstdint>

namespace kanadamari {

// The clocks of the program, read directly where no test fakes them (what a test fakes goes
// through Env::NowNs, common/env.h). Safe from any thread.

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs();

// The calling thread's CPU time in nanoseconds.
int64_t ThreadCpuNs();

}  // namespace kanadamari

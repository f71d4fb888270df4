#pragma once

#include <cstdint>

namespace kanadamari {

// The time slice a connection loop's thread asks the scheduler for. A loop sleeps between
// requests and wakes for one; when it wakes on a CPU that another thread holds (another loop, or
// another program), the kernel's default slice of a few milliseconds would let that thread run
// on for that long while the request waits. A short slice lets the woken loop run at once, and
// two loops sharing a CPU take turns every slice instead of every few milliseconds.
constexpr int64_t kLoopSliceNs = 100'000;

// Asks a slice of kLoopSliceNs for the calling thread, keeping its policy and nice value.
// Real-time threads are left as they are. Kernels without per-thread slices (before Linux 6.12)
// ignore it; a refusal leaves the thread as it was, which serves just the same, only with longer
// waits behind other threads.
void AskShortSlice();

}  // namespace kanadamari

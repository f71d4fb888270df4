/*
 * Turns a loop's CPU time into a busy flag per window and packs it with the client count and the
 * end time into one atomic word. The loop's thread asks WindowOver and, once that is true, calls
 * CloseWindow, which judges the window, publishes it and starts the next. Readers in other threads
 * touch only the word, through Published.
 */
#include "server/loop_busyness.h"

#include <algorithm>

#include "server/client_limits.h"

namespace kanadamari {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;
// The published word: the end in milliseconds above the active clients above the busy bit.
constexpr int kActiveBits = 9;
static_assert(kMaxClients < (1 << kActiveBits), "every client of a server may be active at once");
constexpr uint64_t kActiveMask = (uint64_t{1} << kActiveBits) - 1;

}  // namespace

bool WindowBusy(const BusyWindow& window) {
  // Multiplied out to stay in integers: 5 ms of CPU in a 10 ms window makes both sides
  // 5,000,000,000, which is just busy.
  return window.lengthNs > 0 && window.cpuNs * 1000 >= window.lengthNs * kBusyPermille;
}

bool LoopBusyness::WindowOver(int64_t nowNs) {
  if (windowStartNs_ == 0) windowStartNs_ = nowNs;
  return nowNs - windowStartNs_ >= kBusyWindowNs;
}

void LoopBusyness::CloseWindow(int64_t nowNs, int64_t threadCpuNs) {
  // The first window's CPU time is not known: it counts as idle.
  window_.lengthNs = nowNs - windowStartNs_;
  window_.cpuNs = windowStartCpuNs_ < 0 ? 0 : threadCpuNs - windowStartCpuNs_;
  LoopLoad load;
  load.busy = WindowBusy(window_);
  load.activeClients = window_.activeClients;
  Publish(load, nowNs);
  windowStartNs_ = nowNs;
  windowStartCpuNs_ = threadCpuNs;
  window_ = BusyWindow{};
  ++windowNumber_;
}

LoopLoad LoopBusyness::Published(int64_t nowNs) const {
  uint64_t published = published_.load(std::memory_order_relaxed);
  int64_t endMs = static_cast<int64_t>(published >> (kActiveBits + 1));
  LoopLoad load;
  // The limit is 20 ms: a window that ended at 100 still counts at 120 but not at 121.
  if (nowNs / kNsPerMs - endMs > 2 * kBusyWindowNs / kNsPerMs) return load;
  load.busy = (published & 1) != 0;
  load.activeClients = static_cast<int>(published >> 1 & kActiveMask);
  return load;
}

void LoopBusyness::Publish(const LoopLoad& load, int64_t atNs) {
  uint64_t endMs = static_cast<uint64_t>(atNs / kNsPerMs);
  // Clamped so that the count cannot spill into the bits of the end time.
  uint64_t active =
      std::min<uint64_t>(static_cast<uint64_t>(std::max(load.activeClients, 0)), kActiveMask);
  // An end of 7 ms with 3 active clients and busy set gives 7 * 1024 + 3 * 2 + 1 = 7175.
  published_.store(endMs << (kActiveBits + 1) | active << 1 | (load.busy ? 1 : 0),
                   std::memory_order_relaxed);
}

}  // namespace kanadamari

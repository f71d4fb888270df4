#include "server/loop_busyness.h"

#include <time.h>

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

}  // namespace

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

bool WindowSaturated(const BusyWindow& window) {
  if (window.lengthNs <= 0 || window.waits <= 0) return false;
  int64_t served = window.lengthNs - window.waitedNs;
  return served * 1000 >= window.lengthNs * kSaturatedPermille &&
         window.readyClients >= window.waits * kSaturatedReadyClients;
}

bool LoopBusyness::NoteWait(int64_t beforeNs, int64_t afterNs, int readyClients) {
  if (windowStartNs_ == 0) windowStartNs_ = beforeNs;
  window_.waitedNs += afterNs - beforeNs;
  window_.waits += 1;
  window_.readyClients += readyClients;
  window_.lengthNs = afterNs - windowStartNs_;
  if (window_.lengthNs < kBusyWindowNs) return false;
  bool saturated = WindowSaturated(window_);
  Publish(saturated, afterNs);
  windowStartNs_ = afterNs;
  window_ = BusyWindow{};
  return saturated;
}

bool LoopBusyness::Saturated(int64_t nowNs) const {
  uint64_t published = published_.load(std::memory_order_relaxed);
  int64_t endMs = static_cast<int64_t>(published >> 1);
  return (published & 1) != 0 && nowNs / kNsPerMs - endMs <= 2 * kBusyWindowNs / kNsPerMs;
}

void LoopBusyness::Publish(bool saturated, int64_t atNs) {
  uint64_t endMs = static_cast<uint64_t>(atNs / kNsPerMs);
  published_.store(endMs << 1 | (saturated ? 1 : 0), std::memory_order_relaxed);
}

int ClientsToShed(int mine, int theirs) {
  return mine > theirs ? (mine - theirs) / 2 : 0;
}

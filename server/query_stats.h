#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "dict/remote_desk.h"
#include "server/client_limits.h"

namespace kanadamari {

// Conversion-request counters. Each connection loop counts into its own slot, so that loops on
// different CPUs do not share a cache line; QueryStats sums the slots. They accumulate across
// server restarts.
struct QueryStatsSnapshot {
  int32_t total = 0;  // conversion requests read completely
  int32_t found = 0;  // of those, answered with at least one candidate text
  // Requests sent to remote sources (another SKK server, a web service), those answered in time
  // and those that timed out.
  uint32_t remoteAsked = 0;
  uint32_t remoteAnswered = 0;
  uint32_t remoteTimedOut = 0;
};

// One loop's counters: written by that loop's thread only, read from any thread.
struct alignas(64) QueryCounters {
  std::atomic<uint32_t> total{0};
  std::atomic<uint32_t> found{0};
  RemoteCounters remote;  // counted by the loop's remote desk
};

constexpr int kMaxQueryCounterSlots = 16;
static_assert(kMaxQueryCounterSlots == kMaxLoops, "one slot for each loop a server may run");

// The slot of loop `index` (0 to kMaxQueryCounterSlots - 1).
QueryCounters& LoopQueryCounters(int index);

// The sum over every slot. Safe from any thread; a value slightly behind is possible.
QueryStatsSnapshot QueryStats();
void ResetQueryStats();  // tests only; the program never resets them

// "requests 5, found 4; remote sources asked 3, answered 2, timed out 1": one line for a log
// (the remote part once a remote source was asked).
std::string DescribeQueryStats(const QueryStatsSnapshot& stats);

// Called by the loop owning `counters`: a conversion request was read completely / answered
// with candidates.
inline void CountConversionRequest(QueryCounters* counters) {
  counters->total.store(counters->total.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
}
inline void CountFoundRequest(QueryCounters* counters) {
  counters->found.store(counters->found.load(std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
}

}  // namespace kanadamari

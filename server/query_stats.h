#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "dict/remote_desk.h"
#include "server/client_limits.h"

namespace kanadamari {

// Conversion-request counters, as a snapshot sums them over every loop of a server.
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

// The counters of one server: each connection loop counts into its own slot, so that loops on
// different CPUs do not share a cache line. Server owns one and keeps it across its restarts, so
// the counts accumulate from the server's construction on; nothing resets them.
class QueryCounterSlots {
 public:
  // The slot of loop `index` (0 to kMaxQueryCounterSlots - 1), for that loop's thread to count in.
  QueryCounters& Slot(int index) { return slots_[index]; }

  // The sum over every slot. Safe from any thread; a value slightly behind is possible.
  QueryStatsSnapshot Snapshot() const;

 private:
  QueryCounters slots_[kMaxQueryCounterSlots];
};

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

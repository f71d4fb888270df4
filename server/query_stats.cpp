/*
 * Sums the counters that the loops keep apart into one snapshot and words it as a log line.
 */
#include "server/query_stats.h"

#include <string>

namespace kanadamari {

// Slots are read one after another while loops go on counting, so the sums belong to no single
// instant. They are added up unsigned because that wraps, where signed overflow is undefined: a
// total of 2147483648 shows as -2147483648.
QueryStatsSnapshot QueryCounterSlots::Snapshot() const {
  uint32_t total = 0;
  uint32_t found = 0;
  QueryStatsSnapshot snapshot;
  for (const QueryCounters& slot : slots_) {
    total += slot.total.load(std::memory_order_relaxed);
    found += slot.found.load(std::memory_order_relaxed);
    snapshot.remoteAsked += slot.remote.asked.load(std::memory_order_relaxed);
    snapshot.remoteAnswered += slot.remote.answered.load(std::memory_order_relaxed);
    snapshot.remoteTimedOut += slot.remote.timedOut.load(std::memory_order_relaxed);
  }
  // Signed 32-bit counters, wrapping as such.
  snapshot.total = static_cast<int32_t>(total);
  snapshot.found = static_cast<int32_t>(found);
  return snapshot;
}

std::string DescribeQueryStats(const QueryStatsSnapshot& stats) {
  std::string line =
      "requests " + std::to_string(stats.total) + ", found " + std::to_string(stats.found);
  if (stats.remoteAsked == 0) return line;
  return line + "; remote sources asked " + std::to_string(stats.remoteAsked) + ", answered " +
         std::to_string(stats.remoteAnswered) + ", timed out " +
         std::to_string(stats.remoteTimedOut);
}

}  // namespace kanadamari

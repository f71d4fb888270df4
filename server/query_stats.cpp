#include "server/query_stats.h"

#include <atomic>

namespace {

// Written only by the server thread; relaxed order is enough for a statistics display.
std::atomic<int32_t> g_total{0};
std::atomic<int32_t> g_found{0};

}  // namespace

QueryStatsSnapshot QueryStats() {
  QueryStatsSnapshot snapshot;
  snapshot.total = g_total.load(std::memory_order_relaxed);
  snapshot.found = g_found.load(std::memory_order_relaxed);
  return snapshot;
}

void ResetQueryStats() {
  g_total.store(0);
  g_found.store(0);
}

void CountConversionRequest() {
  g_total.fetch_add(1, std::memory_order_relaxed);
}

void CountFoundRequest() {
  g_found.fetch_add(1, std::memory_order_relaxed);
}

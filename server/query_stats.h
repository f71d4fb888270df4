#pragma once

#include <cstdint>

// Conversion-request counters: written by the server thread, read by the UI at any time.
struct QueryStatsSnapshot {
  int32_t total = 0;  // conversion requests read completely
  int32_t found = 0;  // of those, answered with at least one candidate text
};

QueryStatsSnapshot QueryStats();
void ResetQueryStats();  // tests only; the program never resets them

// Server thread only: a conversion request was read completely / answered with candidates.
void CountConversionRequest();
void CountFoundRequest();

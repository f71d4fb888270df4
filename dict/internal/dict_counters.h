#pragma once

#include <atomic>

namespace kanadamari {

// Counts that tests and benchmarks read to see which path the dictionary code took: how opens
// found their tables and how many reads lookups made. Counting costs one relaxed add.
struct DictCounters {
  std::atomic<long> scans{0};                    // OpenDictionary calls that scanned the file
  std::atomic<long> indexReads{0};               // OpenDictionary calls that used a valid index
  std::atomic<long> lookupReads{0};              // preads made by lookups, once counted
  std::atomic<bool> countingLookupReads{false};  // set by the first ResetLookupReadCount
};

DictCounters& Counters();

}  // namespace kanadamari

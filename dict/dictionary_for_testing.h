#pragma once

namespace kanadamari {

// What tests and benchmarks of dict/dictionary.h read to see which path an open took; the
// product never reads these.

// How many OpenDictionary calls scanned the file, and how many used a valid index, since the last
// reset. Safe from any thread.
struct DictionaryOpenCounters {
  long scans = 0;
  long indexReads = 0;
};
DictionaryOpenCounters GetDictionaryOpenCounters();
void ResetDictionaryOpenCounters();

}  // namespace kanadamari

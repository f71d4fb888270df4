#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "dict/list_lock.h"

struct DictionaryNode;
struct ReopenReport;

// All module-level state of the dictionary store, in one place.
struct StoreState {
  ListLock listLock;                   // guards `current` and its dictionaries' open state
  std::mutex reopenLock;               // one reopen of listed dictionaries at a time
  std::atomic<bool> following{false};  // dictionaries changed on disk are reopened
  std::atomic<void (*)(const ReopenReport&)> followReporter{nullptr};
  std::atomic<int64_t> nextChangeCheckNs{0};     // CLOCK_MONOTONIC_COARSE time of the next check
  DictionaryNode* current = nullptr;             // the current dictionary list
  std::atomic<long> scans{0};                    // OpenDictionary calls that scanned the file
  std::atomic<long> indexReads{0};               // OpenDictionary calls that used a valid index
  std::atomic<long> lookupReads{0};              // preads made by lookups, once counted
  std::atomic<bool> countingLookupReads{false};  // set by the first ResetLookupReadCount
};

StoreState& Store();

// True on a thread inside ForEachCurrentDictionary. A Dictionary whose allocation fails there is
// only marked (Dictionary::closeAfterWalk) and closed as the walk is left, under the lock alone.
bool InCurrentListWalk();

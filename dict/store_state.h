#pragma once

#include <atomic>
#include <mutex>

#include "dict/list_lock.h"

struct DictionaryNode;

// All module-level state of the dictionary store, in one place.
struct StoreState {
  ListLock listLock;                  // guards `current` and its dictionaries' open state
  std::mutex reopenLock;              // one reopen of listed dictionaries at a time
  DictionaryNode* current = nullptr;  // the current dictionary list
  std::atomic<long> scans{0};         // OpenDictionary calls that scanned the file
  std::atomic<long> indexReads{0};    // OpenDictionary calls that used a valid index
  std::atomic<long> lookupReads{0};   // preads made by lookups
};

StoreState& Store();

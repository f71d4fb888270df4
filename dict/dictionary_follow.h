#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "dict/dictionary_reopen.h"

// Following the listed dictionaries: a dictionary replaced or rewritten on disk is reopened by
// itself (dict/dictionary_reopen.h), so it is served in its new version without a reload signal.

// Receives every reopen that following makes, on the thread that made it. Must not block.
using ReopenReporter = void (*)(const ReopenReport& report);

// Turns following on (with a reporter, or nullptr for none) or off. While on, each
// CheckDictionariesBeforeAnswer may reopen changed dictionaries.
void SetFollowingDictionaries(bool on, ReopenReporter reporter);

// Call before answering from the current list, without holding the list lock. At most once in
// `kChangeCheckIntervalMs` over all threads, it compares what each open dictionary's path shows
// (device, inode, size, last-write time) with the file it opened, and reopens those that differ,
// before returning: a file edited in place is not served torn past this check. A change that did
// not open is reported once and not retried until the path changes again. Costs a clock read
// otherwise; does nothing while following is off.
constexpr int64_t kChangeCheckIntervalMs = 100;
void CheckDictionariesBeforeAnswer();

// The same check at once, whatever the interval (tests, and the watcher's fallback).
void CheckDictionariesNow();

// The watched directories, by watch descriptor.
using DictionaryWatches = std::map<int, std::string>;

// Watches the directory of every listed dictionary (and of its link's destination) with
// inotify, and reopens a dictionary once the events about its name (renamed over, closed after
// writing, modified, created, removed) have been quiet for `quietMs`, as a reload signal does for
// that one dictionary. Only open dictionaries are followed: a closed one (the list being edited)
// or one that never opened is left to a reload. The set of watched directories follows the
// current list. One thread of its own; destroying the watcher stops and joins it.
class DictionaryWatcher {
 public:
  static constexpr int kDefaultQuietMs = 200;
  DictionaryWatcher(ReopenReporter reporter, int quietMs = kDefaultQuietMs);
  ~DictionaryWatcher();
  DictionaryWatcher(const DictionaryWatcher&) = delete;
  DictionaryWatcher& operator=(const DictionaryWatcher&) = delete;

  // False when inotify or the thread could not be set up (errno of that failure in *error);
  // dictionaries are then still followed by CheckDictionariesBeforeAnswer.
  bool Watching(int* error = nullptr) const;

 private:
  void Run();

  ReopenReporter reporter_;
  int quietMs_;
  int error_ = 0;
  UniqueFd inotify_;
  UniqueFd wake_;              // eventfd: written once to stop the thread
  DictionaryWatches watches_;  // the thread's once it runs
  std::thread thread_;
};

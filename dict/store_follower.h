#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "common/env.h"
#include "common/unique_fd.h"
#include "dict/dictionary_store.h"

namespace kanadamari {

// Following the listed dictionaries: a dictionary replaced or rewritten on disk is reopened by
// itself, so it is served in its new version without a reload. One thread of its own watches the
// directory of every listed dictionary (and of its link's destination) with inotify and reopens a
// dictionary once the events about its name have been quiet for `quietMs`; between events it
// compares every entry's stamp (DictionaryStore::Refresh) each `checkMs`, which also catches what
// inotify cannot see. The watched directories follow the current list. Destroying the follower
// stops and joins its thread.

using ChangeReporter = std::function<void(const StoreChange&)>;

class StoreFollower {
 public:
  static constexpr int kDefaultQuietMs = 200;
  static constexpr int kDefaultCheckMs = 1000;

  // `store` must outlive the follower; `reporter` (may be empty) receives every change the
  // follower makes, on its thread, and must not block. A directory that cannot be watched (the
  // inotify watch limit, no permission) is said once, with the dictionaries it leaves to the
  // stamp check alone, through LogLine (common/log.h); it is tried again when the list changes.
  // `env` adds the watches and must outlive the follower.
  StoreFollower(DictionaryStore* store, ChangeReporter reporter, int quietMs = kDefaultQuietMs,
                int checkMs = kDefaultCheckMs, Env* env = DefaultEnv());
  ~StoreFollower();
  StoreFollower(const StoreFollower&) = delete;
  StoreFollower& operator=(const StoreFollower&) = delete;

  // False when inotify or the thread could not be set up (errno in *error); the stamp check then
  // runs alone, on no thread: nothing follows the dictionaries.
  bool Watching(int* error = nullptr) const;

 private:
  void Run();

  DictionaryStore* store_;
  ChangeReporter reporter_;
  int quietMs_;
  int checkMs_;
  Env* env_;  // adds the inotify watches; outlives the follower
  int error_ = 0;
  UniqueFd inotify_;
  UniqueFd wake_;                         // eventfd: written once to stop the thread
  std::map<int, std::string> watches_;    // watched directories by descriptor: the thread's
  std::map<std::string, int> unwatched_;  // directories said to be unwatched, with the errno
  std::thread thread_;
};

}  // namespace kanadamari

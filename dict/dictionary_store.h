#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/env.h"
#include "dict/dictionary.h"
#include "dict/source.h"

namespace kanadamari {

// The dictionary list of a program: one DictionaryStore, built by the program and handed to the
// server and the UI. The list is published as an immutable snapshot: a request answers from the
// snapshot its loop holds (StoreReader), which costs one atomic load while the list is unchanged;
// a change opens what changed, publishes a new snapshot and moves the generation on, and the old
// snapshot is freed by its last reader. Lookups never wait for a change, and a change never waits
// for lookups.

// One entry of the list, in the user's order.
struct StoreEntry {
  std::string text;                      // as the settings file holds it
  std::string path;                      // what it names: "~/" and relative paths resolved
  std::shared_ptr<const Source> source;  // nullptr when it does not answer
  OpenError error;                       // why the last open failed (kNone after a success)
  bool opened = false;                   // an open was tried (a refused port opens nothing)
  bool answered = false;                 // a source answered for it once: a new one reopens it
  FileStamp tried;  // what the path showed at the last open tried: not retried until it changes
  // What the path showed when a source that found torn bytes was last opened again: a file whose
  // own lines do not fit is reopened once, not at every refresh.
  FileStamp reopenedTorn;
};

struct StoreSnapshot {
  std::vector<StoreEntry> entries;
  int remote = 0;         // entries whose source answers later (Source::Asking)
  int remoteAlways = 0;   // of those, the ones asked on every request (RemoteAsking::kAlways)
  int Answering() const;  // entries with a source
};
using SnapshotRef = std::shared_ptr<const StoreSnapshot>;

// What a change did to one entry. Each is logged once by whoever made the change.
struct StoreChange {
  enum class Kind {
    kOpened,    // opened for a new list entry
    kReopened,  // its file changed and the new version answers now
    kKept,      // the new version did not open: the version opened before goes on answering
    kEmptied,   // it did not open and the old file was rewritten under it: answers nothing
    kFailed,    // it did not open and nothing was open before
    kRemoved,   // no longer listed
  };
  Kind kind = Kind::kOpened;
  std::string path;
  OpenError error;
  bool outOfOrder = false;  // opened with a section out of order (dict/internal/section_order.h)
};

// "reopened <path>", "<path>: no such file; not served" and so on: one line for a user.
std::string DescribeChange(const StoreChange& change);

// Opens the source a list entry names: a ".cdb" file as a cdb (UTF-8 for ".utf8.cdb"), anything
// else as an SKK-JISYO file. Sets *error on failure.
std::shared_ptr<const Source> OpenSource(const std::string& path, OpenError* error);

// What a list entry's text names: "~/x" from `home`, "~user/x" from that user's home, a relative
// path from `base` (the settings file's directory), a remote entry (IsRemoteEntry) and anything
// else as it is. An empty home or base, or a user unknown to `env`, leaves the text as it is.
std::string ResolveEntryPath(const std::string& text, const std::string& home,
                             const std::string& base, Env* env);

class DictionaryStore {
 public:
  // Opens a list entry's path (tests count or fail opens; the program opens remote entries with
  // what it was built with); OpenSource by default. Called on the thread that changes the list.
  using Opener =
      std::function<std::shared_ptr<const Source>(const std::string& path, OpenError* error)>;

  // `env` tells the homes of "~user/" entries; it must outlive the store.
  explicit DictionaryStore(Opener opener = OpenSource, Env* env = DefaultEnv());
  DictionaryStore(const DictionaryStore&) = delete;
  DictionaryStore& operator=(const DictionaryStore&) = delete;

  // Where relative entries and "~/" lead: the settings file's directory and $HOME. Applies to
  // the entries of later changes.
  void SetPathBase(const std::string& home, const std::string& base);

  // The current list; never nullptr. Any thread; takes a lock held only to copy the pointer.
  SnapshotRef Current() const;

  // Moves on with every published change (acquire: Current() then gives that list or a later one).
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // Makes `texts` the list. An entry whose text was listed before with a source that its path
  // still shows is kept open as it is; the others are opened here, on the calling thread, before
  // the new list is published. With `open` false nothing is opened: new entries answer nothing
  // until a later change opens them. Returns what changed, in list order.
  std::vector<StoreChange> Reload(const std::vector<std::string>& texts, bool open = true);

  // The same, but a non-empty list of which nothing would answer is not published: the list
  // before goes on answering. False then; *changes says why each entry failed.
  bool ReloadIfAnyAnswers(const std::vector<std::string>& texts, std::vector<StoreChange>* changes);

  // Reopens the entries whose path shows another file than the one they answer from (or, for an
  // entry that did not open, another file than at its last try), and those whose source found
  // torn bytes (Source::FoundTornEntry) once for what the path shows. With `paths`, only entries
  // of those paths are looked at. Returns what changed.
  std::vector<StoreChange> Refresh(const std::vector<std::string>* paths = nullptr);

  // The texts of the current list, in order.
  std::vector<std::string> Texts() const;

 private:
  bool Change(const std::vector<std::string>& texts, bool open, bool evenIfNoneAnswers,
              std::vector<StoreChange>* changes);
  StoreEntry Reuse(const StoreEntry& before, std::vector<StoreChange>* changes);
  StoreEntry OpenEntry(const std::string& text, bool open, std::vector<StoreChange>* changes);
  void Publish(std::shared_ptr<StoreSnapshot> next);

  Opener opener_;
  Env* env_;
  // Lock order (docs/architecture.md): change_, then publish_, then the leaf locks (the
  // diagnostics sink's). publish_ guards current_, held only to copy or replace the pointer.
  mutable std::mutex publish_;
  SnapshotRef current_;
  std::atomic<uint64_t> generation_{1};
  // One change at a time; the first lock of all, taken before publish_, never by a lookup.
  std::mutex change_;
  std::string home_;  // guarded by change_
  std::string base_;  // guarded by change_
};

// The list a thread that answers requests holds: refreshed from the store when its generation
// moved, so the steady cost of a request is one atomic load. A loop drops it when its last client
// leaves (Release); a loop whose clients ask nothing keeps the list it last answered from until
// their next request. One thread at a time; copying it
// copies what it holds.
class StoreReader {
 public:
  StoreReader(const DictionaryStore* store = nullptr) : store_(store) {}  // NOLINT: implicit

  // The current list, or nullptr without a store.
  const StoreSnapshot* Get() const {
    if (store_ == nullptr) return nullptr;
    uint64_t now = store_->Generation();
    if (now != generation_) {
      held_ = store_->Current();
      generation_ = now;
    }
    return held_.get();
  }

  // Drops the list held, so that a list the store replaced is freed (its files closed) while
  // this thread has nobody to answer; the next Get takes the current one.
  void Release() {
    held_.reset();
    generation_ = 0;
  }

  // The list Get() gave last, held for a request that waits for remote answers.
  SnapshotRef Hold() const { return held_; }

 private:
  const DictionaryStore* store_;
  mutable uint64_t generation_ = 0;
  mutable SnapshotRef held_;
};

}  // namespace kanadamari

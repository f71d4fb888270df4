#include "dict/dictionary_store.h"

#include <algorithm>
#include <new>
#include <utility>

#include "common/alloc.h"
#include "dict/internal/cdb_source.h"
#include "dict/internal/jisyo_source.h"

namespace kanadamari {

namespace {

bool EndsWith(const std::string& text, const char* suffix) {
  std::size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

const StoreEntry* Find(const StoreSnapshot& snapshot, const std::string& text) {
  for (const StoreEntry& entry : snapshot.entries) {
    if (entry.text == text) return &entry;
  }
  return nullptr;
}

// The stamp that tells whether an entry must be opened again: that of the file it answers from,
// or of the path at its last try.
bool ShowsAnotherFile(const StoreEntry& entry, const FileStamp& now) {
  if (!entry.opened) return true;
  if (now == entry.tried) return false;
  return entry.source == nullptr || !(now == entry.source->Stamp());
}

}  // namespace

int StoreSnapshot::Answering() const {
  return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                        [](const StoreEntry& e) { return e.source != nullptr; }));
}

std::string DescribeChange(const StoreChange& change) {
  using Kind = StoreChange::Kind;
  std::string reason = change.path + ": " + DescribeOpenFailure(change.error);
  switch (change.kind) {
    case Kind::kOpened:
    case Kind::kReopened:
      return (change.kind == Kind::kOpened ? "opened " : "reopened ") + change.path +
             (change.outOfOrder
                  ? " (entries out of order: searched in a sorted order kept in memory)"
                  : "");
    case Kind::kKept:
      return reason + "; still serving the version opened before";
    case Kind::kEmptied:
      return reason + "; answering nothing until it reopens";
    case Kind::kFailed:
      return reason + "; not served";
    case Kind::kRemoved:
      break;
  }
  return "no longer serving " + change.path;
}

std::shared_ptr<const Source> OpenSource(const std::string& path, OpenError* error) {
  if (EndsWith(path, ".cdb")) return CdbSource::Open(path, error);
  return JisyoSource::Open(path, error);
}

std::string ResolveEntryPath(const std::string& text, const std::string& home,
                             const std::string& base, Env* env) {
  if (IsRemoteEntry(text)) return text;
  if (text.compare(0, 2, "~/") == 0 && !home.empty()) return home + text.substr(1);
  if (text.compare(0, 1, "~") == 0 && text.compare(0, 2, "~/") != 0) {
    std::size_t slash = text.find('/');
    std::string other =
        env->HomeOfUser(text.substr(1, slash == std::string::npos ? slash : slash - 1));
    if (!other.empty()) return other + (slash == std::string::npos ? "" : text.substr(slash));
    return text;
  }
  if (text.empty() || text[0] == '/' || text[0] == '~' || base.empty()) return text;
  return base + (base.back() == '/' ? "" : "/") + text;
}

DictionaryStore::DictionaryStore(Opener opener, Env* env)
    : opener_(std::move(opener)), env_(env), current_(std::make_shared<const StoreSnapshot>()) {}

void DictionaryStore::SetPathBase(const std::string& home, const std::string& base) {
  std::lock_guard<std::mutex> guard(change_);
  home_ = home;
  base_ = base;
}

SnapshotRef DictionaryStore::Current() const {
  std::lock_guard<std::mutex> guard(publish_);
  return current_;
}

std::vector<std::string> DictionaryStore::Texts() const {
  std::vector<std::string> texts;
  SnapshotRef list = Current();  // held while its entries are read
  for (const StoreEntry& entry : list->entries) texts.push_back(entry.text);
  return texts;
}

void DictionaryStore::Publish(std::shared_ptr<StoreSnapshot> next) {
  next->remote = 0;
  next->remoteAlways = 0;
  for (const StoreEntry& entry : next->entries) {
    RemoteAsking asking = entry.source != nullptr ? entry.source->Asking() : RemoteAsking::kNever;
    if (asking != RemoteAsking::kNever) ++next->remote;
    if (asking == RemoteAsking::kAlways) ++next->remoteAlways;
  }
  SnapshotRef snapshot = std::move(next);
  {
    std::lock_guard<std::mutex> guard(publish_);
    current_.swap(snapshot);
    generation_.fetch_add(1, std::memory_order_release);
  }
  // The list before is dropped here, outside the lock: its last reader may be this thread.
}

// Opens `before`'s path again when it shows another file, or when its source found bytes that
// do not fit its tables: an in-place rewrite within one tick of a coarse file clock leaves the
// stamp as it was. Else `before` as it is.
StoreEntry DictionaryStore::Reuse(const StoreEntry& before, std::vector<StoreChange>* changes) {
  FileStamp now = StampOfPath(before.path);
  bool torn =
      before.source != nullptr && before.source->FoundTornEntry() && !(now == before.reopenedTorn);
  if (!torn && !ShowsAnotherFile(before, now)) return before;
  StoreEntry entry = before;
  entry.opened = true;
  entry.tried = now;
  if (torn) entry.reopenedTorn = now;
  std::shared_ptr<const Source> fresh = opener_(before.path, &entry.error);
  using Kind = StoreChange::Kind;
  if (fresh != nullptr) {
    bool outOfOrder = fresh->Describe().outOfOrder;
    entry.source = std::move(fresh);
    changes->push_back(
        {before.answered ? Kind::kReopened : Kind::kOpened, entry.path, {}, outOfOrder});
    entry.answered = true;
    return entry;
  }
  Kind kind = Kind::kFailed;
  if (before.source != nullptr) {
    // Its tables no longer fit a file written to since it opened: a miss, never a torn reply.
    kind = torn || before.source->WrittenSinceOpen() ? Kind::kEmptied : Kind::kKept;
    if (kind == Kind::kEmptied) entry.source = nullptr;
  }
  changes->push_back({kind, entry.path, entry.error});
  return entry;
}

StoreEntry DictionaryStore::OpenEntry(const std::string& text, bool open,
                                      std::vector<StoreChange>* changes) {
  StoreEntry entry;
  entry.text = text;
  entry.path = ResolveEntryPath(text, home_, base_, env_);
  if (!open) return entry;
  return Reuse(entry, changes);
}

std::vector<StoreChange> DictionaryStore::Reload(const std::vector<std::string>& texts, bool open) {
  std::vector<StoreChange> changes;
  Change(texts, open, true, &changes);
  return changes;
}

bool DictionaryStore::ReloadIfAnyAnswers(const std::vector<std::string>& texts,
                                         std::vector<StoreChange>* changes) {
  return Change(texts, true, false, changes);
}

bool DictionaryStore::Change(const std::vector<std::string>& texts, bool open,
                             bool evenIfNoneAnswers, std::vector<StoreChange>* changes) {
  std::lock_guard<std::mutex> guard(change_);
  try {
    SnapshotRef before = Current();
    auto next = std::make_shared<StoreSnapshot>();
    for (const std::string& text : texts) {
      const StoreEntry* listed = Find(*before, text);
      bool samePath =
          listed != nullptr && listed->path == ResolveEntryPath(text, home_, base_, env_);
      // A remote entry has no file whose stamp would tell that a retry may succeed (the host
      // is back, the library it needs is installed): a change of the list tries it again.
      bool retry = open && samePath && listed->source == nullptr && IsRemoteEntry(listed->path);
      if (samePath && (listed->opened || !open) && !retry) {
        next->entries.push_back(open ? Reuse(*listed, changes) : *listed);
      } else {
        next->entries.push_back(OpenEntry(text, open, changes));
      }
    }
    if (!evenIfNoneAnswers && !texts.empty() && next->Answering() == 0) return false;

    for (const StoreEntry& entry : before->entries) {
      if (entry.source != nullptr && Find(*next, entry.text) == nullptr) {
        changes->push_back({StoreChange::Kind::kRemoved, entry.path, {}});
      }
    }
    Publish(std::move(next));
  } catch (const std::bad_alloc&) {
    EndThreadAfterAllocationFailure();
  }
  return true;
}

std::vector<StoreChange> DictionaryStore::Refresh(const std::vector<std::string>* paths) {
  std::lock_guard<std::mutex> guard(change_);
  std::vector<StoreChange> changes;
  try {
    SnapshotRef before = Current();
    auto next = std::make_shared<StoreSnapshot>(*before);
    for (StoreEntry& entry : next->entries) {
      if (!entry.opened) continue;  // waits for a change of the list to be opened at all
      if (paths != nullptr && std::find(paths->begin(), paths->end(), entry.path) == paths->end()) {
        continue;
      }
      entry = Reuse(entry, &changes);
    }
    if (!changes.empty()) Publish(std::move(next));
  } catch (const std::bad_alloc&) {
    EndThreadAfterAllocationFailure();
  }
  return changes;
}

}  // namespace kanadamari

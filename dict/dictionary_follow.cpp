#include "dict/dictionary_follow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "common/read_only_file.h"
#include "dict/dictionary.h"
#include "dict/dictionary_list.h"
#include "dict/store_state.h"

namespace {

constexpr int kIdlePollMs = 1000;  // how often the watched directories follow the list when idle
constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                    IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_ONLYDIR;

int64_t NowNs(clockid_t clock) {
  timespec now;
  ::clock_gettime(clock, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

FileStamp StampOfPath(const char* path) {
  FileStatus status;
  if (!StatPath(path, &status)) return FileStamp{0, 0, 0, 0, errno == 0 ? ENOENT : errno};
  return StampOf(status);
}

// Chooses an open dictionary whose path now shows another file, or the same file changed.
// What was seen is remembered, so a change that fails to open is tried once, not at every check.
bool ChangedOnDisk(const char* path, Dictionary* dictionary, void*) {
  if (dictionary == nullptr || !dictionary->file.Valid()) return false;
  FileStamp now = StampOfPath(path);
  if (now == dictionary->lastSeen) return false;
  dictionary->lastSeen = now;
  return !(now == dictionary->opened);
}

// Chooses the paths in the set whose dictionary is open. A closed one (the list being edited) or
// one that never opened stays as it is: while the list is edited no query may find anything, and
// a path that did not open waits for a reload.
bool Named(const char* path, Dictionary* dictionary, void* context) {
  const auto* paths = static_cast<const std::set<std::string>*>(context);
  if (dictionary == nullptr || !dictionary->file.Valid()) return false;
  return paths->count(path) != 0;
}

void Report(const std::vector<ReopenReport>& reports) {
  ReopenReporter reporter = Store().followReporter.load();
  if (reporter == nullptr) return;
  for (const ReopenReport& report : reports) reporter(report);
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A directory entry whose events concern a listed dictionary.
struct WatchedName {
  std::string path;  // the listed path
  std::string directory;
  std::string name;
};

// The names to watch for the current list: each path's own entry and, for a link, its
// destination's.
std::vector<WatchedName> WatchedNames() {
  std::vector<std::string> paths = CurrentDictionaryPaths();
  std::vector<WatchedName> names;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    names.push_back({path, DirectoryOf(path), NameOf(path)});
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real != nullptr && path != real.get()) {
      names.push_back({path, DirectoryOf(real.get()), NameOf(real.get())});
    }
  }
  return names;
}

}  // namespace

void SetFollowingDictionaries(bool on, ReopenReporter reporter) {
  StoreState& store = Store();
  store.followReporter.store(on ? reporter : nullptr);
  store.nextChangeCheckNs.store(0);
  store.following.store(on);
}

void CheckDictionariesBeforeAnswer() {
  StoreState& store = Store();
  if (!store.following.load(std::memory_order_relaxed)) return;
  // The coarse clock costs a few nanoseconds; its ticks of a few milliseconds do not matter here.
  int64_t now = NowNs(CLOCK_MONOTONIC_COARSE);
  int64_t due = store.nextChangeCheckNs.load(std::memory_order_relaxed);
  if (now < due) return;
  if (!store.nextChangeCheckNs.compare_exchange_strong(due, now + kChangeCheckIntervalMs * 1000000,
                                                       std::memory_order_relaxed)) {
    return;  // another thread is checking
  }
  CheckDictionariesNow();
}

void CheckDictionariesNow() {
  Report(ReopenDictionaries(ChangedOnDisk, nullptr));
}

namespace {

void AddWatches(int inotify, const std::vector<WatchedName>& names, DictionaryWatches* watches) {
  for (const WatchedName& watched : names) {
    bool known = false;
    for (const auto& [descriptor, directory] : *watches)
      known = known || directory == watched.directory;
    if (known) continue;
    int descriptor = ::inotify_add_watch(inotify, watched.directory.c_str(), kWatchedEvents);
    // A directory that cannot be watched now (missing, no permission) is tried again later.
    if (descriptor >= 0) (*watches)[descriptor] = watched.directory;
  }
}

// Reads the waiting events; the listed paths they concern go into *pending. True when any did.
bool ReadEvents(int inotify, const std::vector<WatchedName>& names, DictionaryWatches* watches,
                std::set<std::string>* pending) {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool concerned = false;
  for (;;) {
    ssize_t n = ::read(inotify, buffer, sizeof buffer);
    if (n <= 0) return concerned;  // EAGAIN: all read
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        for (const WatchedName& watched : names) pending->insert(watched.path);
        concerned = true;
        continue;
      }
      if ((event->mask & IN_IGNORED) != 0) watches->erase(event->wd);
      auto directory = watches->find(event->wd);
      if (directory == watches->end() || event->len == 0) continue;
      for (const WatchedName& watched : names) {
        if (watched.directory == directory->second && watched.name == event->name) {
          pending->insert(watched.path);
          concerned = true;
        }
      }
    }
  }
}

}  // namespace

DictionaryWatcher::DictionaryWatcher(ReopenReporter reporter, int quietMs)
    : reporter_(reporter), quietMs_(quietMs) {
  inotify_.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify_.Valid()) {
    error_ = errno;
    return;
  }
  wake_.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_.Valid()) {
    error_ = errno;
    inotify_.Reset();
    return;
  }
  // Watched before the constructor returns, so that no change made after it is missed.
  AddWatches(inotify_.Get(), WatchedNames(), &watches_);
  thread_ = std::thread([this] { Run(); });
}

DictionaryWatcher::~DictionaryWatcher() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    while (::write(wake_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

bool DictionaryWatcher::Watching(int* error) const {
  if (error != nullptr) *error = error_;
  return thread_.joinable();
}

void DictionaryWatcher::Run() {
  DictionaryWatches& watches = watches_;
  std::set<std::string> pending;
  int64_t lastEvent = 0;
  for (;;) {
    std::vector<WatchedName> names = WatchedNames();
    AddWatches(inotify_.Get(), names, &watches);
    int64_t now = NowNs(CLOCK_MONOTONIC);
    int timeout = kIdlePollMs;
    if (!pending.empty()) {
      int64_t quietFor = (now - lastEvent) / 1000000;
      if (quietFor >= quietMs_) {
        std::vector<ReopenReport> reports = ReopenDictionaries(Named, &pending);
        pending.clear();
        if (reporter_ != nullptr) {
          for (const ReopenReport& report : reports) reporter_(report);
        }
        continue;
      }
      timeout = static_cast<int>(quietMs_ - quietFor);
    }
    pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {inotify_.Get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    // A change being written goes on sending events: the reopen waits until they stop.
    if (fds[1].revents != 0 && ReadEvents(inotify_.Get(), names, &watches, &pending)) {
      lastEvent = NowNs(CLOCK_MONOTONIC);
    }
  }
}

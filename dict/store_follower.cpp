#include "dict/store_follower.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "common/log.h"

namespace kanadamari {

namespace {

constexpr uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                    IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_ONLYDIR;

int64_t NowMs() {
  return MonotonicNs() / 1'000'000;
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

// The names to watch for a list: each path's own entry and, for a link, its destination's.
std::vector<WatchedName> WatchedNames(const StoreSnapshot& snapshot) {
  std::vector<WatchedName> names;
  for (const StoreEntry& entry : snapshot.entries) {
    const std::string& path = entry.path;
    if (path.empty() || !entry.opened || IsRemoteEntry(path)) continue;  // no file to follow
    names.push_back({path, DirectoryOf(path), NameOf(path)});
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real != nullptr && path != real.get()) {
      names.push_back({path, DirectoryOf(real.get()), NameOf(real.get())});
    }
  }
  return names;
}

// Watches the directories `names` need and drops those no name needs any more. Returns the
// directories that could not be watched, with the errno of each.
std::map<std::string, int> FollowWatches(int inotify, Env* env,
                                         const std::vector<WatchedName>& names,
                                         std::map<int, std::string>* watches) {
  for (auto it = watches->begin(); it != watches->end();) {
    bool needed = std::any_of(names.begin(), names.end(),
                              [&](const WatchedName& n) { return n.directory == it->second; });
    if (needed) {
      ++it;
      continue;
    }
    ::inotify_rm_watch(inotify, it->first);
    it = watches->erase(it);
  }
  std::map<std::string, int> failed;
  for (const WatchedName& watched : names) {
    bool known = std::any_of(watches->begin(), watches->end(),
                             [&](const auto& w) { return w.second == watched.directory; });
    if (known || failed.count(watched.directory) != 0) continue;
    int descriptor = env->AddInotifyWatch(inotify, watched.directory.c_str(), kWatchedEvents);
    // A directory that cannot be watched now (missing, no permission) is tried again later.
    if (descriptor >= 0) {
      (*watches)[descriptor] = watched.directory;
    } else {
      failed[watched.directory] = errno;
    }
  }
  return failed;
}

// Why a directory cannot be watched, with what to do for the watch limit.
std::string WatchFailure(int error) {
  if (error == ENOSPC) {
    return "the inotify watch limit is reached: raise fs.inotify.max_user_watches";
  }
  return DescribeOpenFailure(OpenErrorFromErrno(error));
}

// Says once, for each cause, which dictionaries the directories that newly failed leave to the
// stamp check alone; `said` keeps what was said until the directory is watched or not needed.
void SayUnwatched(const std::vector<WatchedName>& names, const std::map<std::string, int>& failed,
                  int checkMs, std::map<std::string, int>* said) {
  std::erase_if(*said, [&](const auto& s) { return failed.count(s.first) == 0; });
  std::map<int, std::vector<std::string>> paths;  // by errno
  for (const auto& [directory, error] : failed) {
    auto before = said->find(directory);
    if (before != said->end() && before->second == error) continue;
    (*said)[directory] = error;
    for (const WatchedName& watched : names) {
      std::vector<std::string>& those = paths[error];
      if (watched.directory == directory &&
          std::find(those.begin(), those.end(), watched.path) == those.end()) {
        those.push_back(watched.path);
      }
    }
  }
  for (const auto& [error, those] : paths) {
    std::string line = "cannot watch for changes (" + WatchFailure(error) + "); followed only by ";
    line += "the stamp check every " + std::to_string(checkMs) + " ms:";
    for (const std::string& path : those) line += " " + path;
    LogLine(line);
  }
}

void AddPending(std::vector<std::string>* pending, const std::string& path) {
  if (std::find(pending->begin(), pending->end(), path) == pending->end()) pending->push_back(path);
}

// Reads the waiting events; the listed paths they concern go into *pending. True when any did.
bool ReadEvents(int inotify, const std::vector<WatchedName>& names,
                std::map<int, std::string>* watches, std::vector<std::string>* pending) {
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
  bool concerned = false;
  for (;;) {
    ssize_t n = ::read(inotify, buffer, sizeof buffer);
    if (n <= 0) return concerned;  // EAGAIN: all read
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        for (const WatchedName& watched : names) AddPending(pending, watched.path);
        concerned = true;
        continue;
      }
      if ((event->mask & IN_IGNORED) != 0) watches->erase(event->wd);
      auto directory = watches->find(event->wd);
      if (directory == watches->end() || event->len == 0) continue;
      for (const WatchedName& watched : names) {
        if (watched.name == event->name && watched.directory == directory->second) {
          AddPending(pending, watched.path);
          concerned = true;
        }
      }
    }
  }
}

}  // namespace

StoreFollower::StoreFollower(DictionaryStore* store, ChangeReporter reporter, int quietMs,
                             int checkMs, Env* env)
    : store_(store),
      reporter_(std::move(reporter)),
      quietMs_(quietMs),
      checkMs_(checkMs),
      env_(env) {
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
  std::vector<WatchedName> names = WatchedNames(*store_->Current());
  SayUnwatched(names, FollowWatches(inotify_.Get(), env_, names, &watches_), checkMs_, &unwatched_);
  thread_ = std::thread([this] { Run(); });
}

StoreFollower::~StoreFollower() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    while (::write(wake_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
}

bool StoreFollower::Watching(int* error) const {
  if (error != nullptr) *error = error_;
  return thread_.joinable();
}

void StoreFollower::Run() {
  std::vector<std::string> pending;
  int64_t lastEvent = 0;
  int64_t nextCheck = NowMs() + checkMs_;
  // The list the constructor watched; not kept alive by the follower.
  std::weak_ptr<const StoreSnapshot> watchedList = store_->Current();
  std::vector<WatchedName> names;
  for (;;) {
    SnapshotRef snapshot = store_->Current();
    bool listChanged = watchedList.lock() != snapshot;
    if (listChanged || names.empty()) {  // follow the list's directories
      names = WatchedNames(*snapshot);
      SayUnwatched(names, FollowWatches(inotify_.Get(), env_, names, &watches_), checkMs_,
                   &unwatched_);
      watchedList = snapshot;
    }
    snapshot.reset();
    int64_t now = NowMs();
    std::vector<StoreChange> changes;
    if (listChanged) {
      // Events read while the names were those of the list before may have been about this
      // list's dictionaries: compare them all once.
      changes = store_->Refresh();
    } else if (!pending.empty() && now - lastEvent >= quietMs_) {
      changes = store_->Refresh(&pending);
      pending.clear();
    } else if (now >= nextCheck) {
      changes = store_->Refresh();
      nextCheck = now + checkMs_;
    }
    if (reporter_) {
      for (const StoreChange& change : changes) reporter_(change);
    }
    int64_t due = pending.empty() ? nextCheck : std::min(nextCheck, lastEvent + quietMs_);
    int timeout = static_cast<int>(std::clamp<int64_t>(due - NowMs(), 0, checkMs_));
    pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {inotify_.Get(), POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    // A change being written goes on sending events: the reopen waits until they stop.
    if (fds[1].revents != 0 && ReadEvents(inotify_.Get(), names, &watches_, &pending)) {
      lastEvent = NowMs();
    }
  }
}

}  // namespace kanadamari

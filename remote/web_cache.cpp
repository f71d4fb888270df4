/*
 * Remembers web answers in a map under one lock and copies the map to a file from a separate
 * thread. The constructor reads the file before it starts that thread, so the first lookups
 * already see the old answers. Keep changes the map, sets dirty_ and wakes the writer, which turns
 * the map into text under the lock and writes it after letting go. A use counter, raised by reads,
 * finds and keeps, gives the order in which answers are dropped and saved.
 */
#include "remote/web_cache.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "common/decimal_field.h"
#include "common/file_util.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "common/user_dirs.h"

namespace kanadamari {

namespace {

// The tab makes the key equal to the first two fields of a file line, so Read and FileText use it
// as it stands.
std::string KeyOf(const std::string& service, const std::string& reading) {
  return service + '\t' + reading;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Makes the file with mode 0600 before its first write: the atomic write keeps the bits of
// the file it replaces.
bool CreatePrivately(const std::string& path) {
  if (!MakeDirectories(DirectoryOf(path), 0700)) return false;
  UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // The mode given to open is cut by the umask and ignored for a file that exists, so it is set
  // again on the descriptor.
  return file.Valid() && fchmod(file.Get(), 0600) == 0;
}

}  // namespace

WebCache::WebCache(std::string path, int64_t nowSeconds) : path_(std::move(path)) {
  if (path_.empty()) return;
  Read(nowSeconds);
  // Signals are for the program's own threads: the writer is started with all of them blocked.
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits the mask of the one that makes it, so the mask is changed around the
  // start and then put back.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  writer_ = std::thread([this] { WriteWhenAsked(); });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

WebCache::~WebCache() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set under the lock, or the writer could test its condition, miss the change and sleep
    // through the notification.
    stopping_ = true;
  }
  asked_.notify_one();
  writer_.join();
}

bool WebCache::Find(const std::string& service, const std::string& reading, int64_t nowSeconds,
                    std::string* slots) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = answers_.find(KeyOf(service, reading));
  if (found == answers_.end()) return false;
  // An age of exactly 2592000 seconds is already too old: an answer of second 1000 is found at
  // 2592999 and erased at 2593000.
  if (nowSeconds - found->second.answeredSeconds >= kLifetimeSeconds) {
    answers_.erase(found);
    return false;
  }
  found->second.used = ++uses_;
  *slots = found->second.slots;
  return true;
}

void WebCache::Keep(const std::string& service, const std::string& reading,
                    const std::string& slots, int64_t nowSeconds) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_[KeyOf(service, reading)] = Answer{slots, nowSeconds, ++uses_};
  DropBeyondCapacity();
  if (path_.empty()) return;
  dirty_ = true;
  asked_.notify_one();
}

// Lines of another form, or past their lifetime, are dropped; the file's order is the order of
// use, oldest first.
void WebCache::Read(int64_t nowSeconds) {
  std::ifstream file(path_);
  std::lock_guard<std::mutex> guard(lock_);
  if (!file) {
    if (errno != ENOENT) Complain("cannot read", errno);
    return;
  }
  for (std::string line; std::getline(file, line);) {
    std::size_t second = line.find('\t');
    std::size_t third = second == std::string::npos ? second : line.find('\t', second + 1);
    std::size_t fourth = third == std::string::npos ? third : line.find('\t', third + 1);
    if (fourth == std::string::npos) continue;
    int64_t answered = 0;
    std::string_view seconds = std::string_view(line).substr(third + 1, fourth - third - 1);
    if (!ParseDecimal(seconds, int64_t{0}, std::numeric_limits<int64_t>::max(), &answered) ||
        nowSeconds - answered >= kLifetimeSeconds) {
      continue;
    }
    // Counting up line by line restores the saved order of use; an empty last field is kept as an
    // answer without candidates.
    answers_[line.substr(0, third)] = Answer{line.substr(fourth + 1), answered, ++uses_};
  }
  DropBeyondCapacity();
}

void WebCache::DropBeyondCapacity() {
  while (answers_.size() > kCapacity) {
    auto oldest = answers_.begin();
    for (auto it = answers_.begin(); it != answers_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    answers_.erase(oldest);
  }
}

std::string WebCache::FileText() {
  std::vector<std::pair<uint64_t, const std::string*>> order;
  for (const auto& [key, answer] : answers_) order.emplace_back(answer.used, &key);
  std::sort(order.begin(), order.end());
  std::string text;
  for (const auto& [used, key] : order) {
    const Answer& answer = answers_.at(*key);
    text += *key + '\t' + std::to_string(answer.answeredSeconds) + '\t' + answer.slots + '\n';
  }
  return text;
}

// The file is rewritten whole, outside the lock, each time answers were kept since the last
// write; what is kept meanwhile goes into the next one.
void WebCache::WriteWhenAsked() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    asked_.wait(guard, [this] { return dirty_ || stopping_; });
    // Stopping alone does not end the loop: answers still unwritten are saved first.
    if (!dirty_) return;
    // Cleared before unlocking, so that a Keep during the write sets it again and causes another
    // round.
    dirty_ = false;
    std::string text = FileText();
    guard.unlock();
    struct stat existing {};
    bool ready = stat(path_.c_str(), &existing) == 0 || CreatePrivately(path_);
    bool written =
        ready && WriteFileAtomically(path_, text.data(), text.size(), LinkAtTarget::kReplace);
    // Saved at once, since taking the lock or logging may change errno.
    int error = errno;
    guard.lock();
    if (!written) Complain("cannot write", error);
  }
}

void WebCache::Complain(const std::string& what, int error) {
  if (complained_) return;
  complained_ = true;
  LogLine("web cache " + path_ + ": " + what + ": " + std::strerror(error) +
          "; web answers are kept in memory only until the program stops");
}

}  // namespace kanadamari

#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace kanadamari {

// What web conversion services answered, so that a reading goes out at most once: the newest
// 1024 answers of the last 30 days, in memory and, with a path, in a file (mode 0600, written
// atomically after each new answer, read when the cache is made). Each line of the file is
// "SERVICE<TAB>READING<TAB>SECONDS<TAB>/cand1/cand2" (UTF-8; SECONDS since the epoch, when it was
// answered). A file that cannot be read or written is logged once and the answers are kept in
// memory only. Built by the program and shared by its web entries; any thread. The file is
// written by a thread of the cache's own, so a loop that keeps an answer never waits for the
// disk; destroying the cache writes what is left and joins it.
class WebCache {
 public:
  static constexpr std::size_t kCapacity = 1024;
  static constexpr int64_t kLifetimeSeconds = 30 * 24 * 3600;

  // `path` empty: memory only. `nowSeconds` dates the lines read.
  explicit WebCache(std::string path, int64_t nowSeconds);
  ~WebCache();
  WebCache(const WebCache&) = delete;
  WebCache& operator=(const WebCache&) = delete;

  // True with *slots (UTF-8, empty when the service knew none) when `service` answered
  // `reading` within the lifetime.
  bool Find(const std::string& service, const std::string& reading, int64_t nowSeconds,
            std::string* slots);

  // Keeps an answer, dropping the least recently used one beyond kCapacity, and has the file
  // written.
  void Keep(const std::string& service, const std::string& reading, const std::string& slots,
            int64_t nowSeconds);

 private:
  struct Answer {
    std::string slots;
    int64_t answeredSeconds = 0;
    uint64_t used = 0;  // uses_ at its last use
  };
  void Read(int64_t nowSeconds);
  void DropBeyondCapacity();                          // lock_ held
  std::string FileText();                             // lock_ held
  void WriteWhenAsked();                              // the writer thread
  void Complain(const std::string& what, int error);  // lock_ held

  const std::string path_;
  std::mutex lock_;  // taken alone; only the diagnostics sink's lock is taken inside it
  std::map<std::string, Answer> answers_;  // guarded by lock_; "SERVICE\tREADING"
  uint64_t uses_ = 0;                      // guarded by lock_
  bool complained_ = false;                // guarded by lock_
  bool dirty_ = false;                     // guarded by lock_: the file is behind
  bool stopping_ = false;                  // guarded by lock_
  std::condition_variable asked_;          // dirty_ or stopping_ was set
  std::thread writer_;                     // with a path only
};

}  // namespace kanadamari

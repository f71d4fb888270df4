/*
 * Holds the up or down state of one source under a lock: a failure opens a skip window, Skipping
 * tells whether it still runs, and the first answer afterwards closes it.
 */
#include "remote/remote_health.h"

#include <algorithm>
#include <utility>

#include "common/log.h"

namespace kanadamari {

RemoteHealth::RemoteHealth(std::string name, int64_t firstSkipNs, int64_t longestSkipNs)
    : name_(std::move(name)),
      firstSkipNs_(firstSkipNs),
      longestSkipNs_(longestSkipNs),
      skipNs_(firstSkipNs) {}

bool RemoteHealth::Skipping(int64_t nowNs) const {
  std::lock_guard<std::mutex> guard(lock_);
  return down_ && nowNs < skipUntilNs_;
}

void RemoteHealth::Failed(int64_t nowNs, const std::string& why) {
  bool wentDown = false;
  int64_t skip = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Another loop's failure within the same skip changes nothing.
    if (down_ && nowNs < skipUntilNs_) return;
    wentDown = !down_;
    down_ = true;
    skip = skipNs_;
    skipUntilNs_ = nowNs + skip;
    // With 30 s first and 300 s longest, failed tries skip 30, 60, 120, 240, then 300 s each.
    skipNs_ = std::min(skipNs_ * 2, longestSkipNs_);
  }
  if (wentDown) {
    // Rounded up to whole seconds: a skip of 1.5 s is logged as 2 s.
    LogLine(name_ + ": " + why + "; not asked for " +
            std::to_string((skip + 999'999'999) / 1'000'000'000) + " s, then tried again");
  }
}

void RemoteHealth::Answered() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A reply while the source is up changes and logs nothing.
    if (!down_) return;
    down_ = false;
    skipNs_ = firstSkipNs_;
  }
  LogLine(name_ + ": answers again");
}

}  // namespace kanadamari

#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace kanadamari {

// Whether a remote source answers, shared by every loop that asks it. A source that timed out,
// refused or closed is skipped at once for a while, so a dead server costs one bounded wait,
// not one per keystroke: first `firstSkipNs`, doubled at each try that fails again, up to
// `longestSkipNs`. Going down and coming back are each logged once, whichever loop notices.
// Any thread.
class RemoteHealth {
 public:
  RemoteHealth(std::string name, int64_t firstSkipNs, int64_t longestSkipNs);

  // True while the source is down and its skip is not over at `nowNs`.
  bool Skipping(int64_t nowNs) const;

  // A request failed (`why`: "timed out", "refused the connection"...).
  void Failed(int64_t nowNs, const std::string& why);

  // A reply came.
  void Answered();

 private:
  const std::string name_;
  const int64_t firstSkipNs_;
  const int64_t longestSkipNs_;
  mutable std::mutex lock_;  // a leaf lock: the changes are logged after it is let go
  bool down_ = false;        // guarded by lock_
  int64_t skipUntilNs_ = 0;  // guarded by lock_
  int64_t skipNs_ = 0;       // guarded by lock_: the skip after the next failure
};

}  // namespace kanadamari

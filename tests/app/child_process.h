#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace kanadamari {

// A program started for a test, its stdout and stderr merged into one pipe. Destroying it
// ends the process (SIGKILL to its own PID) if it still runs, and reaps it.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] with `argv` in the current environment less `unset`, plus `set`
  // ("NAME=value"). False when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& unset,
             const std::vector<std::string>& set);

  // Reads output until `text` has appeared `times` times, the output ends or `timeoutMs` has
  // passed.
  bool WaitForOutput(const std::string& text, int timeoutMs, int times = 1);

  // Reads output until the process ends or `timeoutMs` has passed, then reaps it. Returns its
  // exit status, 128 + the signal that ended it, or -1 after the time ran out (it is then
  // killed).
  int WaitForExit(int timeoutMs);

  bool Signal(int signal) const;
  pid_t Pid() const { return pid_; }

  // Everything read so far.
  const std::string& Output() const { return output_; }

 private:
  // Reads what is available, waiting up to `timeoutMs`; false once the output has ended.
  bool ReadSome(int timeoutMs);

  pid_t pid_ = -1;
  UniqueFd pipe_;
  std::string output_;
};

}  // namespace kanadamari

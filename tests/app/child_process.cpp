/*
 * Runs a program for a test and collects what it prints. Start spawns it with its output going to
 * a pipe, and both waits pull from that pipe through ReadSome, which appends to output_, so text
 * read by one wait still counts in later ones. Nothing is read between waits, so a child that
 * fills the pipe blocks until the next one. pid_ is positive only while a child remains to be
 * reaped.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kanadamari {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

std::vector<std::string> Environment(const std::vector<std::string>& unset,
                                     const std::vector<std::string>& set) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable = *entry;
    std::string name = variable.substr(0, variable.find('='));
    bool dropped = std::find(unset.begin(), unset.end(), name) != unset.end();
    // An inherited variable that `set` also names is dropped, so the child never sees two values:
    // with HOME=/tmp in `set`, the inherited HOME goes and only HOME=/tmp is appended.
    for (const std::string& s : set) dropped = dropped || s.substr(0, s.find('=')) == name;
    if (!dropped) result.push_back(variable);
  }
  result.insert(result.end(), set.begin(), set.end());
  return result;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// closing null ends the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& unset,
                         const std::vector<std::string>& set) {
  int fds[2];
  // Close-on-exec leaves the child only the copies dup2 makes on 1 and 2. The parent's write end
  // closes when Start returns; were it kept open, the read end would never see end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 2);
  // The child starts with no signal blocked, whatever the test runner's mask.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = Environment(unset, set);
  std::vector<char*> argp = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);
  int error = ::posix_spawn(&pid_, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    pid_ = -1;
    return false;
  }
  pipe_ = std::move(readEnd);
  return true;
}

bool ChildProcess::ReadSome(int timeoutMs) {
  if (!pipe_.Valid()) return false;
  pollfd entry{pipe_.Get(), POLLIN, 0};
  int ready = ::poll(&entry, 1, timeoutMs);
  if (ready < 0 && errno == EINTR) return true;
  // A timeout returns true, since the output has not ended; the callers' own deadline stops their
  // loops.
  if (ready <= 0) return ready == 0;
  char buffer[4096];
  ssize_t n = ::read(pipe_.Get(), buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    pipe_.Reset();
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, int timeoutMs, int times) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto seen = [&] {
    int count = 0;
    // Rescans the whole output, as a match may span two reads. Matches don't overlap: "aaa" holds
    // "aa" once.
    for (std::size_t at = output_.find(text); at != std::string::npos && count < times;
         at = output_.find(text, at + text.size())) {
      ++count;
    }
    return count >= times;
  };
  while (!seen()) {
    int left = RemainingMs(deadline);
    if (left == 0 || !ReadSome(left)) return seen();
  }
  return true;
}

int ChildProcess::WaitForExit(int timeoutMs) {
  if (pid_ <= 0) return -1;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Draining the pipe first keeps the child from blocking on a full one and never exiting.
  while (RemainingMs(deadline) > 0 && ReadSome(RemainingMs(deadline))) {
  }
  int status = 0;
  pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  // The output can end a moment before the process does.
  while (reaped == 0 && RemainingMs(deadline) > 0) {
    ::poll(nullptr, 0, 10);
    reaped = ::waitpid(pid_, &status, WNOHANG);
  }
  if (reaped != pid_) return -1;  // the destructor kills it
  // Once reaped, the PID may be reused, so the destructor and Signal must no longer act on it.
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGTERM (15) gives 143.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

bool ChildProcess::Signal(int signal) const {
  return pid_ > 0 && ::kill(pid_, signal) == 0;
}

}  // namespace kanadamari

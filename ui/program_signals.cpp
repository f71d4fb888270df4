/*
 * Turns process signals into calls on the UI thread by way of a pipe. The handler only writes a
 * byte, and a socket notifier wakes the event loop, which drains the pipe and runs the callbacks
 * where ordinary code is allowed. The pipe and the replaced handlers are globals, because a signal
 * handler receives no object pointer; so only one instance may exist at a time.
 */
#include "ui/program_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "common/log.h"
#include "common/unique_fd.h"

namespace kanadamari {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The pipe the handler writes to, and the handlers it replaced.
struct SignalPipeState {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  struct sigaction previous[kSignalCount];
};
SignalPipeState g_state;
// The handler reads this copy of the descriptor instead of the UniqueFd; -1 means there is no pipe
// to write to.
volatile sig_atomic_t g_writeFd = -1;

// One byte per signal: the signal's number.
void OnSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  int saved = errno;
  char byte = static_cast<char>(signal);
  if (g_writeFd >= 0) (void)!write(g_writeFd, &byte, 1);
  errno = saved;
}

}  // namespace

ProgramSignals::ProgramSignals(std::function<void()> quit, std::function<void()> reload)
    : quit_(std::move(quit)), reload_(std::move(reload)) {
  int fds[2];
  // Non-blocking on both ends: a full pipe cannot hang the handler, and the read loop in
  // OnReadable ends once the pipe is empty.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogDiagnostic("cannot watch for SIGTERM: pipe failed", errno);
    return;
  }
  g_state.readEnd.Reset(fds[0]);
  g_state.writeEnd.Reset(fds[1]);
  // Set before the handlers go in, so that the first signal already finds the pipe.
  g_writeFd = fds[1];
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_state.previous[i]);
  notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

// Reloads once for any number of hangups read together; a stop signal wins over them.
void ProgramSignals::OnReadable() {
  bool quit = false;
  bool reload = false;
  char buffer[16];
  ssize_t n = 0;
  while ((n = read(g_state.readEnd.Get(), buffer, sizeof buffer)) > 0) {
    // Bytes for SIGHUP, SIGHUP, SIGTERM set both flags, and then only quit_ runs.
    for (ssize_t i = 0; i < n; ++i) (buffer[i] == SIGHUP ? reload : quit) = true;
  }
  if (quit) {
    quit_();
  } else if (reload) {
    reload_();
  }
}

ProgramSignals::~ProgramSignals() {
  if (notifier_ == nullptr) return;
  // The old handlers return first, so no new signal reaches OnSignal while the pipe is being taken
  // down.
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_state.previous[i], nullptr);
  g_writeFd = -1;
  delete notifier_;
  g_state.readEnd.Reset();
  g_state.writeEnd.Reset();
}

}  // namespace kanadamari

#include "ui/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "common/log.h"
#include "common/unique_fd.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe the handler writes to, and the handlers it replaced.
struct SignalPipeState {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  struct sigaction previous[3];
};
SignalPipeState g_state;
volatile sig_atomic_t g_writeFd = -1;

void OnSignal(int) {
  int saved = errno;
  char byte = 1;
  if (g_writeFd >= 0) (void)!write(g_writeFd, &byte, 1);
  errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    LogDiagnostic("cannot watch for SIGTERM: pipe failed", errno);
    return;
  }
  g_state.readEnd.Reset(fds[0]);
  g_state.writeEnd.Reset(fds[1]);
  g_writeFd = fds[1];
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_state.previous[i]);
  notifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    while (read(g_state.readEnd.Get(), buffer, sizeof buffer) > 0) {
    }
    quit_();
  });
}

QuitOnSignals::~QuitOnSignals() {
  if (notifier_ == nullptr) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &g_state.previous[i], nullptr);
  g_writeFd = -1;
  delete notifier_;
  g_state.readEnd.Reset();
  g_state.writeEnd.Reset();
}

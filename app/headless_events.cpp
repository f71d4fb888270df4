#include "app/headless_events.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "app/startup_report.h"
#include "common/log.h"
#include "common/wake_channel.h"
#include "server/server.h"

namespace kanadamari {

namespace {

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

HeadlessEvent ReadSignal(int fd) {
  signalfd_siginfo info;
  ssize_t n;
  while ((n = ::read(fd, &info, sizeof info)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof info)) return HeadlessEvent::kFailed;
  return info.ssi_signo == SIGHUP ? HeadlessEvent::kReload : HeadlessEvent::kStop;
}

}  // namespace

HeadlessEvents::~HeadlessEvents() {
  if (server_ != nullptr) server_->SetEndHook(nullptr);
}

bool HeadlessEvents::Open(Server* server) {
  // An inherited "ignore" would make the signal vanish before it reaches the signalfd.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
  // Replies go out with MSG_NOSIGNAL; a closed stderr must not end the server either.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t set = HandledSignals();
  // pthread_sigmask returns its error instead of setting errno.
  int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (error != 0) {
    errno = error;
    return false;
  }
  signals_.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!signals_.Valid()) return false;
  serverEnded_ = OpenWakeChannel();
  if (!serverEnded_.Valid()) return false;
  server_ = server;
  server_->SetEndHook(this);
  return true;
}

// Runs on the server thread as its last act: must not block.
void HeadlessEvents::ServerEnded(ServerEnd end) {
  serverEnd_.store(end);
  WakeChannel(serverEnded_.Get());
}

HeadlessEvent HeadlessEvents::Wait() {
  pollfd fds[2] = {{signals_.Get(), POLLIN, 0}, {serverEnded_.Get(), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return HeadlessEvent::kFailed;
    // A signal first: SIGTERM and the server's end in one wake-up is still an orderly stop.
    if (fds[0].revents != 0) return ReadSignal(fds[0].fd);
    if (fds[1].revents != 0) {
      DrainWakeChannel(fds[1].fd);
      return HeadlessEvent::kServerEnded;
    }
  }
}

ServerEnd HeadlessEvents::HowServerEnded() const {
  return serverEnd_.load();
}

StopDuringStartup::StopDuringStartup() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  signals_.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  done_ = OpenWakeChannel();
  if (!signals_.Valid() || !done_.Valid()) return;  // the signals then wait for the start's end
  watcher_ = std::thread([signals = signals_.Get(), done = done_.Get()] {
    pollfd fds[2] = {{signals, POLLIN, 0}, {done, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    if (fds[1].revents != 0 || fds[0].revents == 0) return;
    LogLine("stopped while starting");
    ::_exit(0);
  });
}

StopDuringStartup::~StopDuringStartup() {
  if (!watcher_.joinable()) return;
  WakeChannel(done_.Get());
  watcher_.join();
}

}  // namespace kanadamari

#include "server/control.h"

#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/alloc.h"
#include "common/log.h"
#include "common/port_field.h"
#include "server/listener.h"
#include "server/server_thread.h"
#include "server/wake_channel.h"

namespace {

constexpr int kStopWaitMs = 10000;
// Bounds the stop request's connect, so a server that accepts nothing cannot hold the UI.
constexpr int kStopConnectTimeoutMs = 2000;

// The server thread's life as the UI sees it. `thread` and `wake` are touched only by the UI
// thread; the flags are written by the server thread under `lock`.
struct ControlState {
  std::mutex lock;
  std::condition_variable changed;
  bool listening = false;
  bool ended = false;
  int exitCode = 0;
  std::thread thread;
  UniqueFd wake;
  std::atomic<bool> running{false};
  std::atomic<ServerEndHook> endHook{nullptr};
  std::atomic<int> stopWaitMs{kStopWaitMs};
};

ControlState g_control;

void MarkListening(void*) {
  std::lock_guard<std::mutex> guard(g_control.lock);
  g_control.listening = true;
  g_control.changed.notify_all();
}

int RunServerThread(void* context) {
  return ServerThread(*static_cast<const ServerThreadContext*>(context));
}

void ServerThreadMain(uint32_t parameter, int wake) {
  ServerThreadContext context;
  context.parameter = parameter;
  context.wake = wake;
  context.listening = MarkListening;
  int exitCode = RunEndableThread(RunServerThread, &context);
  {
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.ended = true;
    g_control.exitCode = exitCode;
    g_control.running.store(false);
    g_control.changed.notify_all();
  }
  ServerEndHook hook = g_control.endHook.load();
  if (hook != nullptr) hook(exitCode);
}

// Every asynchronous signal; the synchronous ones must stay deliverable to the faulting thread.
sigset_t AsynchronousSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&set, signal);
  return set;
}

// Creates the thread with asynchronous signals blocked from its first instruction on, so they
// reach the main thread. Returns 0, or the error code of a failed creation.
int CreateServerThread(uint32_t parameter, int wake) {
  sigset_t blocked = AsynchronousSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int error = 0;
  try {
    g_control.thread = std::thread(ServerThreadMain, parameter, wake);
  } catch (const std::system_error& failure) {
    error = failure.code().value();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

bool WaitForEnd(int timeoutMs) {
  std::unique_lock<std::mutex> guard(g_control.lock);
  return g_control.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [] { return g_control.ended; });
}

}  // namespace

int StartServer(const std::string& portField) {
  StopServer();
  uint32_t port = 0;
  if (!ParsePortField(portField, &port)) {
    LogDiagnostic("error port number", 0);
    return 0;
  }
  UniqueFd wake = OpenWakeChannel();
  if (!wake.Valid()) {
    LogDiagnostic("unable to start server thread", errno);
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.listening = false;
    g_control.ended = false;
    g_control.exitCode = 0;
  }
  g_control.running.store(true);
  int error = CreateServerThread(port, wake.Get());
  if (error != 0) {
    g_control.running.store(false);
    LogDiagnostic("unable to start server thread", error);
    return 0;
  }
  g_control.wake = std::move(wake);
  return 1;
}

void StopServer() {
  if (!g_control.thread.joinable()) return;
  if (IsServerRunning()) {
    // The list lock is not held here: the thread may need it to finish its current request.
    if (SendStopRequest() == 0) {
      LogDiagnostic("TerminateThread() called ...", 0);
      WakeChannel(g_control.wake.Get());
    } else if (!WaitForEnd(g_control.stopWaitMs.load())) {
      LogDiagnostic("Kill-thread sended, but server is running ... TerminateThread() called ...",
                    0);
      WakeChannel(g_control.wake.Get());
    }
  }
  g_control.thread.join();
  g_control.wake.Reset();
}

int IsServerRunning() {
  return g_control.running.load() ? 1 : 0;
}

namespace {

// Connects to `address` at the listening port, bounded in time, and hands over "K".
bool SendStopByteTo(const addrinfo& address) {
  sockaddr_storage peer{};
  std::memcpy(&peer, address.ai_addr, address.ai_addrlen);
  uint16_t port = htons(ListeningPort());
  if (peer.ss_family == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = port;
  } else {
    reinterpret_cast<sockaddr_in*>(&peer)->sin_port = port;
  }
  UniqueFd fd(socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  timeval timeout{kStopConnectTimeoutMs / 1000, 0};
  setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&peer), address.ai_addrlen) != 0) {
    return false;
  }
  return send(fd.Get(), "K", 1, MSG_NOSIGNAL) == 1;
}

}  // namespace

int SendStopRequest() {
  addrinfo hints{};
  // "localhost" may name ::1 first; an IPv4-only listener cannot answer there.
  hints.ai_family = ListenerTakesIpv6() ? AF_UNSPEC : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) return 0;
  bool sent = false;
  for (const addrinfo* a = found; a != nullptr && !sent; a = a->ai_next) {
    if (a->ai_addrlen <= sizeof(sockaddr_storage)) sent = SendStopByteTo(*a);
  }
  freeaddrinfo(found);
  return sent ? 1 : 0;
}

int WaitForServerReady(int timeoutMs, int* exitCode) {
  if (!g_control.thread.joinable()) return -1;
  std::unique_lock<std::mutex> guard(g_control.lock);
  g_control.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [] { return g_control.listening || g_control.ended; });
  if (g_control.listening) return 1;
  if (!g_control.ended) return -1;
  if (exitCode != nullptr) *exitCode = g_control.exitCode;
  return 0;
}

uint16_t BoundPort() {
  return BoundListenerPort();
}

void SetServerEndHook(ServerEndHook hook) {
  g_control.endHook.store(hook);
}

void SetStopWaitForTests(int milliseconds) {
  g_control.stopWaitMs.store(milliseconds < 0 ? kStopWaitMs : milliseconds);
}

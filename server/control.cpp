#include "server/control.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/alloc.h"
#include "common/log.h"
#include "common/port_field.h"
#include "common/wake_channel.h"
#include "server/server_thread.h"

namespace {

// One started server, from StartServer until StopServer has joined its thread. `thread` and
// `stop` are touched only by the UI thread; the flags are written by the server thread under
// `lock`.
struct RunningServer {
  ServerThreadContext context;
  UniqueFd stop;
  std::thread thread;
  std::mutex lock;  // a leaf lock: nothing else is taken, and nothing logged, while it is held
  std::condition_variable changed;
  bool listening = false;
  bool ended = false;
  int exitCode = 0;
  std::string addresses;  // ListenerAddresses of the open listener
  std::atomic<uint16_t> boundPort{0};
};

// What outlives one server: the UI thread's handle on the current one, and what the Parts keep
// across servers.
struct Control {
  std::unique_ptr<RunningServer> server;  // UI thread only
  std::atomic<bool> running{false};
  std::atomic<uint16_t> listeningPort{0};
  std::atomic<ServerEndHook> endHook{nullptr};
};

Control g_control;

void MarkListening(void* context, const Listener& listener) {
  auto* server = static_cast<RunningServer*>(context);
  g_control.listeningPort.store(static_cast<uint16_t>(server->context.parameter & 0xFFFF));
  server->boundPort.store(listener.boundPort);
  std::lock_guard<std::mutex> guard(server->lock);
  server->addresses = ListenerAddresses(listener);
  server->listening = true;
  server->changed.notify_all();
}

int RunServerThread(void* context) {
  return ServerThread(*static_cast<const ServerThreadContext*>(context));
}

void ServerThreadMain(RunningServer* server) {
  int exitCode = RunEndableThread(RunServerThread, &server->context);
  server->boundPort.store(0);
  {
    std::lock_guard<std::mutex> guard(server->lock);
    server->ended = true;
    server->exitCode = exitCode;
    g_control.running.store(false);
    server->changed.notify_all();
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
// reach the main thread (the loop threads it starts inherit the mask). Returns 0, or the error
// code of a failed creation.
int CreateServerThread(RunningServer* server) {
  sigset_t blocked = AsynchronousSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int error = 0;
  try {
    server->thread = std::thread(ServerThreadMain, server);
  } catch (const std::system_error& failure) {
    error = failure.code().value();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

}  // namespace

int StartServer(const std::string& portField) {
  return StartServer(portField, ServerOptions());
}

int StartServer(const std::string& portField, const ServerOptions& options) {
  StopServer();
  uint16_t port = 0;
  // "0" lets the system choose a port: tests and benchmarks use it; every field a user fills
  // is refused by the port rule before it reaches the server.
  if (portField != "0" && !ParsePort(portField, &port)) {
    LogLine(std::string("error port number \"") + portField + "\": " + kPortRuleText);
    return 0;
  }
  auto server = std::make_unique<RunningServer>();
  server->stop = OpenWakeChannel();
  if (!server->stop.Valid()) {
    LogDiagnostic("unable to start server thread", errno);
    return 0;
  }
  server->context.parameter = port;
  server->context.stop = server->stop.Get();
  server->context.options = options;
  server->context.listening = MarkListening;
  server->context.listeningContext = server.get();
  g_control.running.store(true);
  int error = CreateServerThread(server.get());
  if (error != 0) {
    g_control.running.store(false);
    LogDiagnostic("unable to start server thread", error);
    return 0;
  }
  g_control.server = std::move(server);
  return 1;
}

void StopServer() {
  RunningServer* server = g_control.server.get();
  if (server == nullptr) return;
  // The list lock is not held here: a loop may need it to finish its current request.
  WakeChannel(server->stop.Get());
  server->thread.join();
  g_control.server.reset();
}

int IsServerRunning() {
  return g_control.running.load() ? 1 : 0;
}

int WaitForServerReady(int timeoutMs, int* exitCode) {
  RunningServer* server = g_control.server.get();
  if (server == nullptr) return -1;
  std::unique_lock<std::mutex> guard(server->lock);
  server->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [server] { return server->listening || server->ended; });
  if (server->listening) return 1;
  if (!server->ended) return -1;
  if (exitCode != nullptr) *exitCode = server->exitCode;
  return 0;
}

uint16_t BoundPort() {
  RunningServer* server = g_control.server.get();
  return server == nullptr ? 0 : server->boundPort.load();
}

std::string ListeningAddresses() {
  RunningServer* server = g_control.server.get();
  if (server == nullptr) return "";
  std::lock_guard<std::mutex> guard(server->lock);
  return server->listening && !server->ended ? server->addresses : std::string();
}

uint16_t ListeningPort() {
  return g_control.listeningPort.load();
}

void SetServerEndHook(ServerEndHook hook) {
  g_control.endHook.store(hook);
}

#include "server/server.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/wake_channel.h"
#include "server/listener.h"
#include "server/server_thread.h"

namespace kanadamari {

// `thread` and `stop` are touched only by the owner's thread; the flags are written by the
// server thread under `lock`.
struct Server::Record {
  Server* owner = nullptr;
  ServerThreadContext context;
  UniqueFd stop;
  std::thread thread;
  std::mutex lock;  // a leaf lock: nothing else is taken, and nothing logged, while it is held
  std::condition_variable changed;
  bool listening = false;
  bool ended = false;
  std::string addresses;  // ListenerAddresses of the open listener
  std::atomic<uint16_t> boundPort{0};
};

namespace {

ServerEnd RunServerThread(void* context) {
  return ServerThread(*static_cast<const ServerThreadContext*>(context));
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
template <typename Body>
int CreateSignalFreeThread(std::thread* thread, Body body) {
  sigset_t blocked = AsynchronousSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  int error = 0;
  try {
    *thread = std::thread(body);
  } catch (const std::system_error& failure) {
    error = failure.code().value();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

}  // namespace

Server::Server() = default;

Server::~Server() {
  Stop();
}

void Server::MarkListening(void* context, const Listener& listener) {
  auto* record = static_cast<Record*>(context);
  record->owner->listeningPort_.store(record->context.port);
  record->boundPort.store(listener.boundPort);
  std::lock_guard<std::mutex> guard(record->lock);
  record->addresses = ListenerAddresses(listener);
  record->listening = true;
  record->changed.notify_all();
}

void Server::ThreadMain(Record* record) {
  ServerEnd end = RunEndably(RunServerThread, &record->context);
  record->boundPort.store(0);
  Server* owner = record->owner;
  {
    std::lock_guard<std::mutex> guard(record->lock);
    record->ended = true;
    owner->running_.store(false);
    record->changed.notify_all();
  }
  ServerEndHook* hook = owner->endHook_.load();
  if (hook != nullptr) hook->ServerEnded(end);
}

bool Server::Start(uint16_t port, const ServerOptions& options) {
  Stop();
  auto record = std::make_unique<Record>();
  record->owner = this;
  record->stop = OpenWakeChannel();
  if (!record->stop.Valid()) {
    LogDiagnostic("unable to start server thread", errno);
    return false;
  }
  record->context.port = port;
  record->context.stop = record->stop.Get();
  record->context.options = options;
  record->context.counters = &counters_;
  record->context.listening = MarkListening;
  record->context.listeningContext = record.get();
  running_.store(true);
  Record* started = record.get();
  int error = CreateSignalFreeThread(&record->thread, [started] { ThreadMain(started); });
  if (error != 0) {
    running_.store(false);
    LogDiagnostic("unable to start server thread", error);
    return false;
  }
  record_ = std::move(record);
  return true;
}

void Server::Stop() {
  if (record_ == nullptr) return;
  WakeChannel(record_->stop.Get());
  record_->thread.join();
  record_.reset();
}

bool Server::Running() const {
  return running_.load();
}

ServerReady Server::WaitUntilReady(int timeoutMs) {
  Record* record = record_.get();
  if (record == nullptr) return ServerReady::kTimedOut;
  std::unique_lock<std::mutex> guard(record->lock);
  record->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                           [record] { return record->listening || record->ended; });
  if (record->listening) return ServerReady::kListening;
  return record->ended ? ServerReady::kEnded : ServerReady::kTimedOut;
}

uint16_t Server::BoundPort() const {
  return record_ == nullptr ? 0 : record_->boundPort.load();
}

std::string Server::ListeningAddresses() const {
  if (record_ == nullptr) return "";
  std::lock_guard<std::mutex> guard(record_->lock);
  return record_->listening && !record_->ended ? record_->addresses : std::string();
}

uint16_t Server::ListeningPort() const {
  return listeningPort_.load();
}

void Server::SetEndHook(ServerEndHook* hook) {
  endHook_.store(hook);
}

}  // namespace kanadamari

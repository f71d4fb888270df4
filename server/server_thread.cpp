#include "server/server_thread.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "common/alloc.h"
#include "common/log.h"
#include "common/tray.h"
#include "common/wake_channel.h"
#include "server/activated_listener.h"
#include "server/connection_loop.h"
#include "server/host_reply.h"

namespace kanadamari {

namespace {

// The host reply's addresses count only when the resolver gives them this soon.
constexpr int kHostLookupLimitMs = 5000;

using LoopPointer = std::unique_ptr<ConnectionLoop>;

// The loops beyond the first, each on a thread of its own. Destroying it stops and joins them,
// on every way out of the server thread, the unwinding after an allocation failure included.
class LoopThreads {
 public:
  explicit LoopThreads(int stop) : stop_(stop) {}
  ~LoopThreads() { StopAndJoin(); }
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;

  // False when no thread could be made for it.
  bool Start(ConnectionLoop* loop) {
    try {
      threads_[count_] = std::thread(&LoopThreads::Serve, this, loop);
    } catch (const std::system_error&) {
      return false;
    } catch (const std::bad_alloc&) {
      return false;
    }
    ++count_;
    return true;
  }

  void StopAndJoin() {
    WakeChannel(stop_);
    for (; count_ > 0; --count_) threads_[count_ - 1].join();
  }

  bool AnyFailed() const { return failed_.load(); }

 private:
  static ServerEnd RunLoop(void* loop) { return static_cast<ConnectionLoop*>(loop)->Run(); }

  // A loop that fails, or runs out of memory, ends the whole server.
  void Serve(ConnectionLoop* loop) {
    if (RunEndably(RunLoop, loop) == ServerEnd::kStopped) return;
    failed_.store(true);
    WakeChannel(stop_);
  }

  int stop_;
  std::thread threads_[kMaxLoops];
  int count_ = 0;
  std::atomic<bool> failed_{false};
};

// The CPUs this process may run on.
int AllowedCpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

}  // namespace

int LoopCountFor(const ServerOptions& options) {
  int count = options.threads;
  if (count <= 0) count = AllowedCpus();
  return count < 1 ? 1 : count > kMaxLoops ? kMaxLoops : count;
}

ServerEnd ServerThread(const ServerThreadContext& context) {
  const ServerOptions& options = context.options;
  const int* activated = options.activatedListeners;
  Listener listener = activated[0] >= 0
                          ? AdoptListener(activated, activated[1] >= 0 ? 2 : 1)
                          : OpenListener(context.port, options.loopbackOnly, options.env);
  if (!listener.socket.Valid()) return ServerEnd::kFailed;
  HostReply host;
  if (!host.Begin(options.env)) {
    LogDiagnostic("unable to get the host name", errno);
    return ServerEnd::kFailed;
  }
  host.ResolveInBackground(kHostLookupLimitMs);

  ServingGroup group;
  group.stop = context.stop;
  group.listener = listener.socket.Get();
  group.secondListener = listener.ipv6Loopback.Valid() ? listener.ipv6Loopback.Get() : -1;
  group.host = &host;
  group.store = options.store;
  group.counters = context.counters;
  group.env = options.env;
  group.clientEncoding = options.clientEncoding;
  group.remoteTimeoutNs = int64_t{options.remoteTimeoutMs} * 1'000'000;
  group.placement = options.placement;
  int wanted = LoopCountFor(options);
  group.pollBeforeSleep = wanted <= AllowedCpus();
  LoopPointer loops[kMaxLoops];
  int opened = 0;
  for (; opened < wanted; ++opened) {
    loops[opened] = std::make_unique<ConnectionLoop>(&group, opened);
    group.loops[opened] = loops[opened].get();
    if (!loops[opened]->Open()) break;
  }

  SetTrayIcon(kIconRunning);
  if (context.listening != nullptr) context.listening(context.listeningContext, listener);
  ServerEnd result = ServerEnd::kFailed;
  if (opened > 0) {
    LoopThreads threads(context.stop);
    int running = 1;
    while (running < opened && threads.Start(loops[running].get())) ++running;
    group.loopCount.store(running, std::memory_order_release);
    result = loops[0]->Run();
    threads.StopAndJoin();
    if (threads.AnyFailed()) result = ServerEnd::kFailed;
  }
  SetTrayIcon(kIconStopped);
  for (LoopPointer& loop : loops) loop.reset();
  return result;
}

}  // namespace kanadamari

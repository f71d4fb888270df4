#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/query_stats.h"
#include "server/server_end.h"
#include "server/server_options.h"

namespace kanadamari {

struct Listener;

// What waiting for a started server found.
enum class ServerReady {
  kListening,  // its listener is open and it serves
  kEnded,      // its thread ended first: the listener did not open (ServerEnd::kFailed)
  kTimedOut,   // neither within the time, or no server was started
};

// What hears how each server thread ended. ServerEnded is called on the server thread as its
// last act and must not block. Server does not own it: it must stay alive until every server
// thread that could call it has been joined (by Stop, the next Start or ~Server), even after it
// is removed.
class ServerEndHook {
 public:
  virtual void ServerEnded(ServerEnd end) = 0;

 protected:
  ~ServerEndHook() = default;
};

// The SKK server of the program: at most one server thread at a time, started on a port and
// stopped on request. app/ builds one and passes it to the tray program or the headless life
// cycle; tests and benchmarks build their own.
//
// Threads: every member but QueryStats is called from the thread that owns the object (the UI or
// main thread), never from the server thread or the end hook. The server thread only reports to it
// (listening, ended) under the record's own lock, a leaf lock. Destroying it stops a running server
// and joins its thread. What the options point to (the store, the Env) must stay until the server
// started with them is stopped.
class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops a running server first, then starts the server thread on `port` (0: a port the system
  // chooses, for tests and benchmarks) with `options`. False after "unable to start server
  // thread" is logged. Whether the listener opens is told by WaitUntilReady.
  bool Start(uint16_t port, const ServerOptions& options);

  // Wakes every loop of a running server through its stop channel and joins the thread; logs
  // nothing and needs no connection, so a full table or a host without "localhost" stops at
  // once. Does nothing when none runs.
  void Stop();

  // Whether a server thread exists and has not ended (it may end by itself: "K", a failure).
  bool Running() const;

  // Waits up to timeoutMs until the started server listens or its thread has ended.
  ServerReady WaitUntilReady(int timeoutMs);

  // The port the running listener is actually bound to (the system's choice for port 0), 0 when
  // none is listening.
  uint16_t BoundPort() const;

  // Where the running listener answers ("127.0.0.1 and ::1", "every address"; server/listener.h),
  // empty when none is listening.
  std::string ListeningAddresses() const;

  // The port requested by the last server whose listener opened (0 for port 0); kept after that
  // server ends.
  uint16_t ListeningPort() const;

  // The hook of every later server end; nullptr removes it. May be changed while one runs.
  void SetEndHook(ServerEndHook* hook);

  // The conversion requests of every server this object ran, counted since its construction:
  // they accumulate across Stop and Start (a port change restarts the server). Safe from any
  // thread, while a server runs too; a value slightly behind is possible.
  QueryStatsSnapshot QueryStats() const { return counters_.Snapshot(); }

 private:
  struct Record;  // one started server, from Start until Stop has joined its thread

  static void ThreadMain(Record* record);
  static void MarkListening(void* context, const Listener& listener);

  QueryCounterSlots counters_;  // counted in by every server thread this object starts
  std::unique_ptr<Record> record_;
  std::atomic<bool> running_{false};
  std::atomic<uint16_t> listeningPort_{0};
  std::atomic<ServerEndHook*> endHook_{nullptr};
};

}  // namespace kanadamari

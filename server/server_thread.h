#pragma once

#include <cstdint>

#include "server/listener.h"
#include "server/query_stats.h"
#include "server/server_end.h"
#include "server/server_options.h"

namespace kanadamari {

// What the server thread needs: the port to listen on (0: the system chooses), the stop channel
// (a wake channel readable once the server is to stop), the options, the counters its loops count
// requests in (required; they must outlive the thread), and a call made once the listener is up
// (on the server thread; must not block).
struct ServerThreadContext {
  uint16_t port = 0;
  int stop = -1;
  ServerOptions options;
  QueryCounterSlots* counters = nullptr;
  void (*listening)(void* context, const Listener& listener) = nullptr;
  void* listeningContext = nullptr;
};

// The body of the server thread: opens the listener (kFailed when it cannot, icon unchanged),
// starts the host reply's lookup, shows the running icon, serves on LoopCountFor(options) loops
// (this thread runs the first) until one is stopped, then stops and joins the others, shows the
// stopped icon and closes every socket. kStopped after "K" or the stop channel, kFailed when a
// loop failed. Run it through RunEndably: an allocation failure then also ends it as kFailed,
// every loop stopped and the sockets closed.
ServerEnd ServerThread(const ServerThreadContext& context);

}  // namespace kanadamari

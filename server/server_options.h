#pragma once

#include <cstdint>

#include "common/env.h"
#include "common/text_encoding.h"
#include "dict/dictionary_store.h"

namespace kanadamari {

class ConnectionLoop;
struct ServingGroup;

// Chooses, of the group's running loops, the one a new connection accepted at `nowNs` goes to.
// Called on the accepting loop's thread.
using PlacementRule = ConnectionLoop* (*)(const ServingGroup& group, int64_t nowNs);

// The rule of every server: the first loop that is not busy, and so on
// (server/placement_rule.h).
ConnectionLoop* PlaceByBusyness(const ServingGroup& group, int64_t nowNs);

// How Server::Start runs a server. Features beyond the plain server add their fields here.
struct ServerOptions {
  // The dictionary list requests are answered from; it must outlive the server. Without one every
  // reading is a miss.
  const DictionaryStore* store = nullptr;
  // Connection loops, one thread each; 0 for one per CPU this process may run on. At most
  // kMaxLoops are run.
  int threads = 0;
  // Listen on 127.0.0.1 and ::1 only, instead of every address.
  bool loopbackOnly = false;
  // The encoding a new connection starts in, until its readings tell (common/text_encoding.h).
  TextEncoding clientEncoding = TextEncoding::kEuc;
  // Listening sockets handed over by the service manager (server/activated_listener.h), owned by
  // the caller and kept open across servers: when the first is valid the server accepts on these
  // (their addresses and port) and opens no listener of its own. -1 for none.
  int activatedListeners[2] = {-1, -1};
  // How long a remote source (another SKK server, a web service) may take to answer.
  int remoteTimeoutMs = 400;

  // The system calls tests replace: the listeners' sockets, accepting, the host name and its
  // addresses, the clock idle connections are measured by. It must outlive the process
  // (common/env.h).
  Env* env = DefaultEnv();

  // Test seam: tests that need a client on every loop pass a rule that spreads them.
  PlacementRule placement = PlaceByBusyness;
};

// The number of loops `options` asks for: `threads` when set, else the CPUs this process may
// run on; between 1 and kMaxLoops.
int LoopCountFor(const ServerOptions& options);

}  // namespace kanadamari

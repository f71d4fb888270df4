#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/connection_loop.h"
#include "server/query_stats.h"
#include "server/server.h"
#include "tests/server/test_support.h"
#include "tests/support/server_end_recorder.h"
#include "tests/support/test_env.h"
#include "tests/support/version_reply.h"

namespace kanadamari {

inline const char kFixtureDictionary[] =
    ";; okuri-ari entries.\n"
    ";; okuri-nasi entries.\n"
    "abc /A1/A2/\n"
    "hello /H/\n";

// The placement of tests that need a client on every loop: the running loop with the fewest
// clients (the first of equals), so that connections go one per loop in turn.
inline ConnectionLoop* PlaceOnFewestClients(const ServingGroup& group, int64_t) {
  int running = group.loopCount.load(std::memory_order_acquire);
  ConnectionLoop* best = group.loops[0];
  for (int i = 1; i < running; ++i) {
    if (group.loops[i]->Load() < best->Load()) best = group.loops[i];
  }
  return best;
}

// A real server on an ephemeral loopback port with one small dictionary; tray images,
// diagnostics and how the server ended recorded.
class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.store = &store;
    options.env = SharedTestEnv();  // a test may pass one that fakes more
    UseDictionaries(&store, {dir.Write("small.jisyo", kFixtureDictionary)});
    StartRecording();
    endRecorder.Clear();
    server.SetEndHook(&endRecorder);
  }
  void TearDown() override {
    server.Stop();
    StopRecording();
  }

  // Starts on `port` (0: one the system chooses) and returns the bound port (0 when the listener
  // did not come up).
  uint16_t Start(uint16_t port = 0) {
    server.Stop();  // as Server::Start would, but before the end of a new thread is awaited
    endRecorder.Clear();
    if (!server.Start(port, options)) return 0;
    if (server.WaitUntilReady(5000) != ServerReady::kListening) return 0;
    return server.BoundPort();
  }

  // How the server thread ended, as reported since the last Start (or SetUp), once there is
  // one or five seconds have passed.
  std::vector<ServerEnd> WaitForEnds() { return endRecorder.WaitForEnds(); }

  // Waits, bounded, until the server thread has ended: the end hook runs after the thread has
  // marked itself as not running.
  bool WaitUntilStopped() {
    WaitForEnds();
    return !server.Running();
  }

  TempDir dir;
  DictionaryStore store;
  ServerOptions options;          // what Start passes: tests set threads and seams here
  ServerEndRecorder endRecorder;  // declared before the server that calls it
  Server server;                  // declared after the store it answers from, so it stops first
};

}  // namespace kanadamari

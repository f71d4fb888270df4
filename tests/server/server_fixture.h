#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "server/connection_loop.h"
#include "server/control.h"
#include "server/query_stats.h"
#include "tests/server/test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/version_reply.h"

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

// A real server on an ephemeral loopback port with one small dictionary; tray images and
// diagnostics recorded.
class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options.store = &store;
    options.env = SharedTestEnv();  // a test may pass one that fakes more
    UseDictionaries(&store, {dir.Write("small.jisyo", kFixtureDictionary)});
    ResetQueryStats();
    StartRecording();
    SetServerEndHook(NoteEnd);  // a test may install its own instead
  }
  void TearDown() override {
    StopServer();
    SetServerEndHook(nullptr);
    StopRecording();
  }

  // Starts on `field` and returns the bound port (0 when the listener did not come up).
  uint16_t Start(const std::string& field = "0") {
    StopServer();  // as StartServer would, but before the end of a new thread is awaited
    {
      std::lock_guard<std::mutex> guard(endLock_);
      ended_ = false;
    }
    if (StartServer(field, options) != 1) return 0;
    int exitCode = -1;
    if (WaitForServerReady(5000, &exitCode) != 1) return 0;
    return BoundPort();
  }

  // Waits, bounded, until the server thread has ended: the end hook runs after the thread has
  // marked itself as not running.
  static bool WaitUntilStopped() {
    std::unique_lock<std::mutex> guard(endLock_);
    endChanged_.wait_for(guard, std::chrono::seconds(5), [] { return ended_; });
    return IsServerRunning() == 0;
  }

  TempDir dir;
  DictionaryStore store;
  ServerOptions options;  // what Start passes: tests set threads and seams here

 private:
  static void NoteEnd(int) {
    std::lock_guard<std::mutex> guard(endLock_);
    ended_ = true;
    endChanged_.notify_all();
  }
  static inline std::mutex endLock_;
  static inline std::condition_variable endChanged_;
  static inline bool ended_ = false;
};

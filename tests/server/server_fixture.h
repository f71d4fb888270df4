#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "common/version.h"
#include "dict/dictionary_list.h"
#include "server/connection_loop.h"
#include "server/control.h"
#include "server/query_stats.h"
#include "tests/server/test_support.h"

inline const std::string kVersion = "(kanadamari multi-dict ver) " KANADAMARI_VERSION " ";

inline const char kFixtureDictionary[] =
    ";; okuri-ari entries.\n"
    ";; okuri-nasi entries.\n"
    "abc /A1/A2/\n"
    "hello /H/\n";

// A real server on an ephemeral loopback port with one small dictionary; tray images and
// diagnostics recorded.
class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDictionaries({dir.Write("small.jisyo", kFixtureDictionary)});
    ResetQueryStats();
    StartRecording();
  }
  void TearDown() override {
    StopServer();
    SetStopWaitForTests(-1);
    SetPeerCheckForTests(nullptr);
    SetServerEndHook(nullptr);
    StopRecording();
    ResetDictionaryListState();
  }

  // Starts on `field` and returns the bound port (0 when the listener did not come up).
  uint16_t Start(const std::string& field = "0") {
    if (StartServer(field) != 1) return 0;
    int exitCode = -1;
    if (WaitForServerReady(5000, &exitCode) != 1) return 0;
    return BoundPort();
  }

  // Waits, bounded, until the server thread has ended.
  static bool WaitUntilStopped() {
    for (int i = 0; i < 500 && IsServerRunning(); ++i) usleep(10000);
    return IsServerRunning() == 0;
  }

  TempDir dir;
};

/*
 * Drives the server through its control calls, from a typed port field to a stop, and checks what
 * shows outside: the running state, the recorded icons and diagnostics, and the bytes or the
 * closing that loopback clients get. The fixture starts servers and records icons and messages.
 * Tests about serving that ends by itself install RecordEnd as the end hook; it adds exit codes to
 * g_endCodes under g_endLock. Such a test empties the list, brings the end about, then blocks in
 * WaitForEndCodes.
 */
#include "server/control.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/alloc_for_testing.h"
#include "common/port_field.h"
#include "common/tray.h"
#include "server/connection_loop.h"
#include "server/listener.h"
#include "tests/server/server_fixture.h"
#include "tests/support/test_env.h"

namespace {

using ControlTest = LoopbackServerTest;

std::mutex g_endLock;
std::condition_variable g_endChanged;
std::vector<int> g_endCodes;

void RecordEnd(int exitCode) {
  std::lock_guard<std::mutex> guard(g_endLock);
  g_endCodes.push_back(exitCode);
  g_endChanged.notify_all();
}

// Returns a copy taken under the lock as soon as one code is there. After 5 seconds without a code
// the copy is empty, so a missing end fails the caller's comparison instead of hanging the run.
std::vector<int> WaitForEndCodes() {
  std::unique_lock<std::mutex> guard(g_endLock);
  // The predicate is checked before sleeping, so a code recorded before the wait began is not
  // missed.
  g_endChanged.wait_for(guard, std::chrono::seconds(5), [] { return !g_endCodes.empty(); });
  return g_endCodes;
}

TEST_F(ControlTest, StopWhenNoneStartedDoesNothing) {
  StopServer();
  EXPECT_EQ(IsServerRunning(), 0);
  EXPECT_TRUE(RecordedIcons().empty());
  EXPECT_TRUE(RecordedDiagnostics().empty());
  int exitCode = -1;
  // With no server to wait for, the result is -1; a server that started and then ended gives 0 and
  // its exit code.
  EXPECT_EQ(WaitForServerReady(0, &exitCode), -1);
}

// "0" is not among them: the server takes it as a port the system chooses (the tests' own way
// in), and the port rule refuses it wherever a user writes a port.
TEST_F(ControlTest, PortFieldThatIsNotANumberIsRefusedAfterStopping) {
  // 65536 is one past the largest 16-bit port, and 4294967296 is 2^32, which a 32-bit conversion
  // would wrap to 0. "00000" is refused although its value is zero.
  for (const char* field : {"", "   ", "abc", "12x", "-1", "00000", "65536", "4294967296", "1 2"}) {
    SCOPED_TRACE(field);
    uint16_t port = FreeTcpPort();
    ASSERT_EQ(Start(std::to_string(port)), port);
    // Recording begins after the start, so the only icon expected below is the stop that the
    // refused field causes.
    StartRecording();
    EXPECT_EQ(StartServer(field), 0);
    EXPECT_EQ(IsServerRunning(), 0);
    ASSERT_EQ(RecordedDiagnostics().size(), 1u);
    EXPECT_EQ(RecordedDiagnostics()[0],
              std::string("error port number \"") + field + "\": " + kPortRuleText);
    EXPECT_EQ(RecordedIcons(), std::vector<int>{kIconStopped});
  }
}

TEST_F(ControlTest, PortFieldServesOnItsPort) {
  uint16_t port = FreeTcpPort();
  // A leading space is accepted, while the field of spaces alone is refused above.
  EXPECT_EQ(Start(" " + std::to_string(port)), port);
  EXPECT_EQ(ListeningPort(), port);
}

TEST_F(ControlTest, StartWhileRunningRestartsOnTheFieldsNewPort) {
  uint16_t first = FreeTcpPort();
  ASSERT_EQ(Start(std::to_string(first)), first);
  uint16_t second = FreeTcpPort();
  ASSERT_EQ(Start(std::to_string(second)), second);
  // The stopped icon between the two running ones shows that the old server ended before the new
  // one was announced.
  EXPECT_EQ(RecordedIcons(), (std::vector<int>{kIconRunning, kIconStopped, kIconRunning}));
  EXPECT_TRUE(RecordedDiagnostics().empty());
  EXPECT_FALSE(ConnectLoopback(first).Valid());
  UniqueFd client = ConnectLoopback(second);
  SendAll(client.Get(), "2");
  EXPECT_EQ(ReceiveExactly(client.Get(), 36), kExpectedVersionReply);
}

TEST_F(ControlTest, RestartOnTheSamePortWorksAtOnce) {
  uint16_t port = FreeTcpPort();
  ASSERT_EQ(Start(std::to_string(port)), port);
  UniqueFd client = ConnectLoopback(port);
  SendAll(client.Get(), "2");
  ASSERT_EQ(ReceiveExactly(client.Get(), 36), kExpectedVersionReply);
  // The client is still connected, so the old server closes its side first and the kernel keeps
  // that connection's state on the port for a while. A listener that did not allow address reuse
  // would fail to bind here.
  ASSERT_EQ(Start(std::to_string(port)), port);
  ASSERT_EQ(Start(std::to_string(port)), port);
}

TEST_F(ControlTest, StopWhileAClientHoldsHalfAReadingIsImmediateAndSilent) {
  uint16_t port = FreeTcpPort();
  ASSERT_EQ(Start(std::to_string(port)), port);
  UniqueFd half = ConnectLoopback(port);
  // No space follows the letters, so the request stays unfinished and the server has nothing to
  // answer when the stop comes.
  SendAll(half.Get(), "1ab");
  SendAll(half.Get(), "c");
  StopServer();
  EXPECT_EQ(IsServerRunning(), 0);
  EXPECT_TRUE(RecordedDiagnostics().empty());
  EXPECT_EQ(ReceiveUntilClosed(half.Get()), "");
}

TEST_F(ControlTest, ServerOnPortZeroStopsAtOnceAndSilently) {
  uint16_t port = Start("0");
  ASSERT_NE(port, 0);
  // ListeningPort stays 0 for a port the system chose, although clients reach the server on the
  // port that Start returned.
  EXPECT_EQ(ListeningPort(), 0);
  UniqueFd client = ConnectLoopback(port);
  SendAll(client.Get(), "2");
  ASSERT_EQ(ReceiveExactly(client.Get(), 36), kExpectedVersionReply);
  StopServer();
  EXPECT_TRUE(RecordedDiagnostics().empty());
  EXPECT_EQ(RecordedIcons(), (std::vector<int>{kIconRunning, kIconStopped}));
  EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
  EXPECT_EQ(BoundPort(), 0);
}

// Stopping needs no connection to the server's own port: with every table entry taken (a stop
// connection would get "9") it still ends every loop at once, with nothing logged.
TEST_F(ControlTest, StopWithAFullTableIsImmediateAndSilent) {
  options.threads = 4;
  uint16_t port = FreeTcpPort();
  ASSERT_EQ(Start(std::to_string(port)), port);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kMaxClients; ++i) {
    clients.push_back(ConnectLoopback(port));
    SendAll(clients.back().Get(), "2");
    // Waiting for each reply makes sure the client has its table entry before the next connects;
    // otherwise the extra connection could arrive while an entry was still free.
    ASSERT_EQ(ReceiveExactly(clients.back().Get(), 36), kExpectedVersionReply) << "client " << i;
  }
  UniqueFd extra = ConnectLoopback(port);
  ASSERT_EQ(ReceiveUntilClosed(extra.Get()), "9");
  StopServer();
  EXPECT_EQ(IsServerRunning(), 0);
  EXPECT_TRUE(RecordedDiagnostics().empty());
  for (UniqueFd& client : clients) EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
}

TEST_F(ControlTest, ListenerThatCannotBindEndsWithExitCodeOneAndNoIconChange) {
  // The system picks a free port for this listener, which stays open to the end of the test so
  // that the server's own bind to it must fail.
  UniqueFd holder = OpenIpv4Listener(0, DefaultEnv());
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  SetServerEndHook(RecordEnd);
  g_endCodes.clear();
  // The start itself still reports 1: the bind failure shows only afterwards, through the ready
  // wait and the end hook.
  ASSERT_EQ(StartServer(std::to_string(ntohs(address.sin_port))), 1);
  int exitCode = -1;
  EXPECT_EQ(WaitForServerReady(5000, &exitCode), 0);
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(WaitForEndCodes(), std::vector<int>{1});
  EXPECT_EQ(IsServerRunning(), 0);
  EXPECT_TRUE(RecordedIcons().empty());
  EXPECT_EQ(RecordedDiagnostics(), std::vector<std::string>{"unable to listen on the port"});
  StopServer();
  // Stopping after the failed start adds no second message.
  EXPECT_EQ(RecordedDiagnostics().size(), 1u);
}

TEST_F(ControlTest, StopAfterTheServerEndedSendsNothing) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd client = ConnectLoopback(port);
  SendAll(client.Get(), "K");
  // The stop below must find a server that has already ended, so the end is awaited first.
  ASSERT_TRUE(WaitUntilStopped());
  StopServer();
  EXPECT_TRUE(RecordedDiagnostics().empty());
}

TEST_F(ControlTest, AllocationFailureEndsServingWithSocketsClosed) {
  SetServerEndHook(RecordEnd);
  g_endCodes.clear();
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd client = ConnectLoopback(port);
  UniqueFd idle = ConnectLoopback(port);
  // A second client with an unfinished request shows that the failure closes other connections
  // too, not just the one whose request met it.
  SendAll(idle.Get(), "1ab");
  // Armed only once the server is up, so that the start succeeds; the later -1 turns the failure
  // off again.
  FailAllocationAfter(0);
  SendAll(client.Get(), "2");
  EXPECT_EQ(WaitForEndCodes(), std::vector<int>{1});
  FailAllocationAfter(-1);
  EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
  EXPECT_EQ(ReceiveUntilClosed(idle.Get()), "");
  EXPECT_FALSE(ConnectLoopback(port).Valid());
  EXPECT_TRUE(Logged("HeapAlloc error"));
  EXPECT_EQ(RecordedIcons().back(), kIconStopped);
}

// A clock that throws std::bad_alloc at its next reading once armed, as a standard container
// that cannot grow would: a loop reads it when a client of its own is readable.
class ThrowingClockEnv : public TestEnv {
 public:
  int64_t NowNs() override {
    // The exchange disarms as it reads, so of several loops reading the clock just one throws, and
    // the next pass starts disarmed.
    if (armed.exchange(false)) throw std::bad_alloc();
    return TestEnv::NowNs();
  }
  std::atomic<bool> armed{false};
};

// A std::bad_alloc on any loop, the server thread's own (loop 0) or one it started, ends serving
// as a failed AllocOrExit does: reported, every loop stopped, every socket closed, exit code 1;
// the process goes on.
TEST_F(ControlTest, BadAllocOnAnyLoopEndsServingAsAFailedAllocation) {
  static ThrowingClockEnv env;  // an Env given to a server outlives it
  options.env = &env;
  options.threads = 4;
  options.placement = PlaceOnFewestClients;  // one connection on each loop
  SetServerEndHook(RecordEnd);
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(failing);
    g_endCodes.clear();
    uint16_t port = Start();
    ASSERT_NE(port, 0);
    StartRecording();
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 4; ++i) {
      clients.push_back(ConnectLoopback(port));
      SendAll(clients.back().Get(), "2");
      // The reply shows that this client has been placed before the next one connects, so the
      // placement counts it.
      ASSERT_EQ(ReceiveExactly(clients.back().Get(), kExpectedVersionReply.size()),
                kExpectedVersionReply);
    }
    // Armed after all four replies, so that an earlier request cannot use up the throw; the next
    // readable client decides which loop fails.
    env.armed.store(true);
    SendAll(clients[failing].Get(), "2");
    EXPECT_EQ(WaitForEndCodes(), std::vector<int>{1});
    for (UniqueFd& client : clients) EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
    EXPECT_FALSE(ConnectLoopback(port).Valid());
    EXPECT_EQ(RecordedDiagnostics(), std::vector<std::string>{"HeapAlloc error"});
    ASSERT_FALSE(RecordedIcons().empty());
    EXPECT_EQ(RecordedIcons().back(), kIconStopped);
    StopServer();
  }
}

}  // namespace

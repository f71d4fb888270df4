/*
 * Runs whole servers over loopback sockets and checks how they start, restart, stop and fail. The
 * tests start the fixture's server, talk to it with short requests, and compare what the clients
 * receive with the icons, ends and diagnostics that the fixture records. Where a step depends on a
 * connection being served, its reply is read in full first, so the order of events does not hang
 * on timing. Failures are provoked with a port already taken, a failing allocation hook and a
 * clock that throws.
 */
#include "server/server.h"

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
#include "common/tray.h"
#include "server/connection_loop.h"
#include "server/listener.h"
#include "tests/server/server_fixture.h"
#include "tests/support/test_env.h"

namespace kanadamari {

namespace {

using ServerTest = LoopbackServerTest;

// One entry exactly, so a failure that is reported twice fails the comparison just as an
// unreported one does.
const std::vector<ServerEnd> kFailedOnce = {ServerEnd::kFailed};

TEST_F(ServerTest, StopWhenNoneStartedDoesNothing) {
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(RecordedIcons().empty());
  EXPECT_TRUE(RecordedDiagnostics().empty());
  // A timeout of 0 only looks at the present state: a server that was not started is neither
  // listening nor ended.
  EXPECT_EQ(server.WaitUntilReady(0), ServerReady::kTimedOut);
}

TEST_F(ServerTest, ServesOnTheGivenPort) {
  uint16_t port = FreeTcpPort();
  // The other tests take 0 from Start as a failed start, so this comparison covers both success
  // and the port.
  EXPECT_EQ(Start(port), port);
  EXPECT_EQ(server.ListeningPort(), port);
}

// Each server is an object of its own: two serve side by side, and one's stop leaves the other.
TEST_F(ServerTest, TwoServersServeAndStopApart) {
  ASSERT_NE(Start(), 0);
  Server other;
  // Port 0 lets the system choose a free port, so it cannot collide with the one the first server
  // holds. BoundPort is read after the wait has answered kListening.
  ASSERT_TRUE(other.Start(0, options));
  ASSERT_EQ(other.WaitUntilReady(5000), ServerReady::kListening);
  ASSERT_NE(other.BoundPort(), server.BoundPort());
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(other.Running());
  // Connecting after the first server's stop shows that the second still accepts and answers,
  // which Running alone would not prove.
  UniqueFd client = ConnectLoopback(other.BoundPort());
  SendAll(client.Get(), "2");
  EXPECT_EQ(ReceiveExactly(client.Get(), 36), kExpectedVersionReply);
}

TEST_F(ServerTest, StartWhileRunningRestartsOnTheFieldsNewPort) {
  uint16_t first = FreeTcpPort();
  ASSERT_EQ(Start(first), first);
  uint16_t second = FreeTcpPort();
  // No Stop comes before this second Start: the restart itself has to end the old server, which
  // shows as the kIconStopped between the two kIconRunning entries.
  ASSERT_EQ(Start(second), second);
  EXPECT_EQ(RecordedIcons(), (std::vector<int>{kIconRunning, kIconStopped, kIconRunning}));
  EXPECT_TRUE(RecordedDiagnostics().empty());
  // The old port has to refuse connections by now, so the first listener was closed and not left
  // open beside the new one.
  EXPECT_FALSE(ConnectLoopback(first).Valid());
  UniqueFd client = ConnectLoopback(second);
  SendAll(client.Get(), "2");
  EXPECT_EQ(ReceiveExactly(client.Get(), 36), kExpectedVersionReply);
}

TEST_F(ServerTest, RestartOnTheSamePortWorksAtOnce) {
  uint16_t port = FreeTcpPort();
  ASSERT_EQ(Start(port), port);
  // This client is still connected when the restart comes, so the server's side closes first. TCP
  // may then hold the port in TIME_WAIT, where a plain bind without SO_REUSEADDR would be refused.
  UniqueFd client = ConnectLoopback(port);
  SendAll(client.Get(), "2");
  ASSERT_EQ(ReceiveExactly(client.Get(), 36), kExpectedVersionReply);
  ASSERT_EQ(Start(port), port);
  ASSERT_EQ(Start(port), port);
}

TEST_F(ServerTest, StopWhileAClientHoldsHalfAReadingIsImmediateAndSilent) {
  uint16_t port = FreeTcpPort();
  ASSERT_EQ(Start(port), port);
  UniqueFd half = ConnectLoopback(port);
  // A conversion request in the skkserv protocol ends with a space. None is sent, so the server is
  // left waiting for the rest, with the reading split over two sends.
  SendAll(half.Get(), "1ab");
  SendAll(half.Get(), "c");
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(RecordedDiagnostics().empty());
  // Closed without a single byte: the half request is dropped, not answered.
  EXPECT_EQ(ReceiveUntilClosed(half.Get()), "");
}

TEST_F(ServerTest, ServerOnPortZeroStopsAtOnceAndSilently) {
  uint16_t port = Start(0);
  ASSERT_NE(port, 0);
  // ListeningPort answers the port that was asked for, here 0, while the one in use comes from
  // Start and BoundPort.
  EXPECT_EQ(server.ListeningPort(), 0);
  UniqueFd client = ConnectLoopback(port);
  SendAll(client.Get(), "2");
  ASSERT_EQ(ReceiveExactly(client.Get(), 36), kExpectedVersionReply);
  server.Stop();
  EXPECT_TRUE(RecordedDiagnostics().empty());
  EXPECT_EQ(RecordedIcons(), (std::vector<int>{kIconRunning, kIconStopped}));
  EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
  // Back to 0 after the stop, so a stale port is not handed out.
  EXPECT_EQ(server.BoundPort(), 0);
}

// Stopping needs no connection to the server's own port: with every table entry taken (a stop
// connection would get "9") it still ends every loop at once, with nothing logged.
TEST_F(ServerTest, StopWithAFullTableIsImmediateAndSilent) {
  options.threads = 4;
  uint16_t port = FreeTcpPort();
  ASSERT_EQ(Start(port), port);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kMaxClients; ++i) {
    clients.push_back(ConnectLoopback(port));
    SendAll(clients.back().Get(), "2");
    // Reading the reply before the next connection makes sure this client holds its table entry,
    // so exactly kMaxClients entries are taken when the extra one arrives.
    ASSERT_EQ(ReceiveExactly(clients.back().Get(), 36), kExpectedVersionReply) << "client " << i;
  }
  UniqueFd extra = ConnectLoopback(port);
  // Proves that the table is full before Stop is called; with an entry to spare the test would
  // show nothing.
  ASSERT_EQ(ReceiveUntilClosed(extra.Get()), "9");
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(RecordedDiagnostics().empty());
  for (UniqueFd& client : clients) EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
}

TEST_F(ServerTest, ListenerThatCannotBindEndsAsFailedAndNoIconChange) {
  // Keeps listening on a port the system picked until the test ends, so the server cannot bind
  // that port.
  UniqueFd holder = OpenIpv4Listener(0, DefaultEnv());
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(holder.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  // Start answers true although the port is taken; the failure shows afterwards, as kEnded from
  // the wait.
  ASSERT_TRUE(server.Start(ntohs(address.sin_port), options));
  EXPECT_EQ(server.WaitUntilReady(5000), ServerReady::kEnded);
  EXPECT_EQ(WaitForEnds(), kFailedOnce);
  EXPECT_FALSE(server.Running());
  EXPECT_TRUE(RecordedIcons().empty());
  EXPECT_EQ(RecordedDiagnostics(), std::vector<std::string>{"unable to listen on the port"});
  // Stopping a server that ended by failure must not add a second diagnostic.
  server.Stop();
  EXPECT_EQ(RecordedDiagnostics().size(), 1u);
}

TEST_F(ServerTest, StopAfterTheServerEndedSendsNothing) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd client = ConnectLoopback(port);
  SendAll(client.Get(), "K");
  ASSERT_TRUE(WaitUntilStopped());
  // The server has already ended on the client's "K", so this Stop finds nothing to stop and must
  // stay silent.
  server.Stop();
  EXPECT_TRUE(RecordedDiagnostics().empty());
}

TEST_F(ServerTest, AllocationFailureEndsServingWithSocketsClosed) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd client = ConnectLoopback(port);
  UniqueFd idle = ConnectLoopback(port);
  // Half a request keeps this connection open with no reply due, so the test also covers a socket
  // other than the one whose request fails.
  SendAll(idle.Get(), "1ab");
  // Armed after both connections are set up, so that it is the request on client that runs into
  // the failing allocation.
  FailAllocationAfter(0);
  SendAll(client.Get(), "2");
  EXPECT_EQ(WaitForEnds(), kFailedOnce);
  // Turns the failure off again, before the remaining checks and later tests allocate.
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
    // exchange tests and disarms in one step, so a single reading throws even when several loops
    // read the clock at the same moment.
    if (armed.exchange(false)) throw std::bad_alloc();
    return TestEnv::NowNs();
  }
  // Atomic because the test thread sets it while the server's loops read it.
  std::atomic<bool> armed{false};
};

// A std::bad_alloc on any loop, the server thread's own (loop 0) or one it started, ends serving
// as a failed AllocOrExit does: reported, every loop stopped, every socket closed, exit code 1;
// the process goes on.
TEST_F(ServerTest, BadAllocOnAnyLoopEndsServingAsAFailedAllocation) {
  static ThrowingClockEnv env;  // an Env given to a server outlives it
  options.env = &env;
  options.threads = 4;
  options.placement = PlaceOnFewestClients;  // one connection on each loop
  // Each round ends its server, so each needs a start of its own; failing is the index of the
  // client whose loop is to throw.
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(failing);
    uint16_t port = Start();
    ASSERT_NE(port, 0);
    // Begins a new record in each round, so the ends and diagnostics compared below belong to this
    // failure alone.
    StartRecording();
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 4; ++i) {
      clients.push_back(ConnectLoopback(port));
      SendAll(clients.back().Get(), "2");
      // Waiting for each reply before the next connection lets the placement see the client
      // already counted, so the next one goes to a loop that has none.
      ASSERT_EQ(ReceiveExactly(clients.back().Get(), kExpectedVersionReply.size()),
                kExpectedVersionReply);
    }
    // Armed when all four replies are in and no request is pending, so the next readable client is
    // clients[failing] and its loop is the one that throws.
    env.armed.store(true);
    SendAll(clients[failing].Get(), "2");
    EXPECT_EQ(WaitForEnds(), kFailedOnce);
    for (UniqueFd& client : clients) EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
    EXPECT_FALSE(ConnectLoopback(port).Valid());
    EXPECT_EQ(RecordedDiagnostics(), std::vector<std::string>{"HeapAlloc error"});
    ASSERT_FALSE(RecordedIcons().empty());
    EXPECT_EQ(RecordedIcons().back(), kIconStopped);
    server.Stop();
  }
}

}  // namespace

}  // namespace kanadamari

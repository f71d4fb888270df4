/*
 * Checks that one listener serves IPv6 and IPv4 loopback clients alike, that the stop byte works
 * from either, and that a server given an environment without IPv6 still serves over IPv4. The
 * tests run the fixture's server and reach it through two connect functions of one signature, so
 * the same steps serve both address families. Steps that need IPv6 are skipped where the machine
 * has no IPv6 loopback.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/tray.h"
#include "server/listener.h"
#include "tests/server/server_fixture.h"
#include "tests/server/test_support.h"
#include "tests/support/test_env.h"

namespace kanadamari {

namespace {

Ipv4OnlyEnv g_ipv4Only;  // process-long, as an Env given to a server must be

// Gives an invalid descriptor when the connection fails, rather than failing the test, because the
// IPv4-only case expects that result.
UniqueFd ConnectIpv6Loopback(uint16_t port) {
  UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  if (!fd.Valid() ||
      connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fd.Reset();
  }
  return fd;
}

using DualStackTest = LoopbackServerTest;

using Connect = UniqueFd (*)(uint16_t port);

TEST_F(DualStackTest, Ipv6AndIpv4LoopbackClientsConvertOnOneListener) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  for (Connect connect : {ConnectIpv6Loopback, ConnectLoopback}) {
    UniqueFd client = connect(port);
    ASSERT_TRUE(client.Valid());
    // Two requests in one send: "abc" gives the 9 bytes "1/A1/A2/\n" and "hello" the 5 bytes
    // "1/H/\n", 14 in all. The newline between them gets no reply of its own.
    SendAll(client.Get(), "1abc \n1hello ");
    EXPECT_EQ(ReceiveExactly(client.Get(), 14), "1/A1/A2/\n1/H/\n");
  }
}

TEST_F(DualStackTest, StopByteFromEitherLoopbackAddressStopsTheServer) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  for (Connect connect : {ConnectIpv6Loopback, ConnectLoopback}) {
    // Each pass needs a server of its own, since the stop byte ends it.
    uint16_t port = Start();
    ASSERT_NE(port, 0);
    UniqueFd stopper = connect(port);
    ASSERT_TRUE(stopper.Valid());
    SendAll(stopper.Get(), "K");
    EXPECT_TRUE(WaitUntilStopped());
    EXPECT_EQ(ReceiveUntilClosed(stopper.Get()), "");
    server.Stop();
  }
  EXPECT_TRUE(RecordedDiagnostics().empty());
}

TEST_F(DualStackTest, MachineWithoutIpv6IsServedOverIpv4AndStoppedByTheStopByte) {
  struct Case {
    const char* name;
    Env* env;
    bool takesIpv6;
  };
  const std::vector<Case> cases = {
      {"dual stack", SharedTestEnv(), true},
      {"IPv4 only", &g_ipv4Only, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skips the dual-stack case alone; the IPv4-only case runs on every machine.
    if (c.takesIpv6 && !HasIpv6Loopback()) continue;
    // Restarted for each case, so the icons compared at the end are one start and one stop.
    StartRecording();
    options.env = c.env;
    uint16_t port = FreeTcpPort();
    ASSERT_EQ(Start(port), port);
    UniqueFd client = ConnectLoopback(port);
    SendAll(client.Get(), "1abc ");
    EXPECT_EQ(ReceiveExactly(client.Get(), 9), "1/A1/A2/\n");
    EXPECT_EQ(ConnectIpv6Loopback(port).Valid(), c.takesIpv6);
    server.Stop();
    EXPECT_FALSE(server.Running());
    EXPECT_TRUE(RecordedDiagnostics().empty());
    EXPECT_EQ(RecordedIcons(), (std::vector<int>{kIconRunning, kIconStopped}));
  }
}

}  // namespace

}  // namespace kanadamari

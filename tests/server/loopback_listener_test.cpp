/*
 * Checks which addresses a listener opened for loopback alone really answers on, with real sockets
 * on the machine. Each test opens a Listener through OpenListener and looks at it from two sides:
 * getsockname tells what its sockets are bound to, and a connect tells what the kernel takes. The
 * bound port links the two, since a request for port 0 leaves the choice to the system. What is
 * expected of IPv6 depends on whether ::1 exists here, or on an environment that has IPv4 only.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "server/listener.h"
#include "tests/server/test_support.h"
#include "tests/support/test_env.h"

namespace kanadamari {

namespace {

// Whether a connection to the numeric `address` is taken (by the listen backlog; nothing is
// sent). 127.0.0.2 is loopback traffic that only a listener on every address takes.
bool Connects(const std::string& address, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  UniqueFd fd(socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  bool connected = fd.Valid() && connect(fd.Get(), found->ai_addr, found->ai_addrlen) == 0;
  // connect reads the address out of this list, so it is freed only now. The early return above
  // has no list to free, because getaddrinfo failed.
  freeaddrinfo(found);
  return connected;
}

std::string LocalAddressOf(const UniqueFd& fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return std::string(text) + " " + std::to_string(ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
  inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return std::string(text) + " " + std::to_string(ntohs(v4->sin_port));
}

// A port chosen by the system, and one given, as the settings give it.
TEST(LoopbackListener, ListensOnTheTwoLoopbackAddressesAndNoOther) {
  const bool ipv6 = HasIpv6Loopback();
  for (uint16_t requested : {uint16_t{0}, FreeTcpPort()}) {
    SCOPED_TRACE(requested);
    Listener listener = OpenListener(requested, true, DefaultEnv());
    ASSERT_TRUE(listener.socket.Valid());
    uint16_t port = listener.boundPort;
    ASSERT_NE(port, 0);
    if (requested != 0) {
      EXPECT_EQ(port, requested);
    }
    EXPECT_EQ(LocalAddressOf(listener.socket), "127.0.0.1 " + std::to_string(port));
    EXPECT_EQ(listener.takesIpv6, ipv6);
    if (ipv6) {
      EXPECT_EQ(LocalAddressOf(listener.ipv6Loopback), "::1 " + std::to_string(port));
      EXPECT_TRUE(Connects("::1", port));
    }
    EXPECT_TRUE(Connects("127.0.0.1", port));
    EXPECT_FALSE(Connects("127.0.0.2", port));
  }
  // The listener on every address takes 127.0.0.2, so the check above can tell them apart.
  Listener everywhere = OpenListener(0, false, DefaultEnv());
  ASSERT_TRUE(everywhere.socket.Valid());
  EXPECT_TRUE(Connects("127.0.0.2", everywhere.boundPort));
}

// A missing ::1 is no error: the IPv4 socket must be valid while the IPv6 one stays unopened,
// unlike the taken port in the next test.
TEST(LoopbackListener, WithoutIpv6ItListensOn127001Alone) {
  Ipv4OnlyEnv ipv4Only;
  Listener listener = OpenListener(0, true, &ipv4Only);
  ASSERT_TRUE(listener.socket.Valid());
  EXPECT_FALSE(listener.ipv6Loopback.Valid());
  EXPECT_FALSE(listener.takesIpv6);
  EXPECT_TRUE(Connects("127.0.0.1", listener.boundPort));
}

// Another program on ::1 at the port: the server does not start half-listening.
TEST(LoopbackListener, PortTakenOnIpv6LoopbackFailsTheWhole) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  uint16_t port = FreeTcpPort();
  UniqueFd other(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int on = 1;
  setsockopt(other.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  ASSERT_EQ(bind(other.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(other.Get(), 1), 0);

  Listener listener = OpenListener(port, true, DefaultEnv());
  EXPECT_FALSE(listener.socket.Valid());
  // The reason must still be in errno when OpenListener returns, whatever it closed on the way. It
  // is checked before Connects, whose own calls may set errno.
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_FALSE(Connects("127.0.0.1", port)) << "the IPv4 half was left listening";
}

}  // namespace

}  // namespace kanadamari

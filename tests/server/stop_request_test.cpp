#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "server/peer_owner.h"
#include "tests/server/server_fixture.h"

namespace kanadamari {

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// A connected pair over `family`'s loopback (IPv4-mapped when `mapped`): the client end and the
// server's accepted end.
struct LoopbackPair {
  UniqueFd client;
  UniqueFd accepted;
};

LoopbackPair ConnectPair(int family, bool mapped) {
  LoopbackPair pair;
  UniqueFd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    int v6only = mapped ? 0 : 1;
    ::setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = mapped ? in6addr_any : in6addr_loopback;
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  }
  if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.Get(), 1) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return pair;
  }
  if (mapped) {
    // An IPv4 client of the dual-stack listener: the server sees ::ffff:127.0.0.1.
    uint16_t port = reinterpret_cast<sockaddr_in6&>(address).sin6_port;
    address = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = port;
    length = sizeof v4;
  }
  pair.client.Reset(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(pair.client.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return {};
  pair.accepted.Reset(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  return pair;
}

TEST(PeerOwnerTest, KernelNamesThisUserAsTheOwnerOfOurOwnConnections) {
  struct Case {
    const char* name;
    int family;
    bool mapped;
  };
  for (const Case& c : {Case{"IPv4", AF_INET, false}, Case{"IPv6", AF_INET6, false},
                        Case{"IPv4-mapped", AF_INET6, true}}) {
    SCOPED_TRACE(c.name);
    if (c.family == AF_INET6 && !HasIpv6Loopback()) continue;
    LoopbackPair pair = ConnectPair(c.family, c.mapped);
    ASSERT_TRUE(pair.accepted.Valid()) << std::strerror(errno);
    uid_t owner = 12345;
    ASSERT_TRUE(PeerOwnerOf(pair.accepted.Get(), &owner)) << std::strerror(errno);
    EXPECT_EQ(owner, ::geteuid());
    EXPECT_TRUE(PeerMayStopServer(pair.accepted.Get()));
  }
}

// The body of a client run as another user, in a child of a threaded process: system calls
// only. Sends `request` and exits 0 when the whole version reply comes back.
[[noreturn]] void AskAsOtherUser(uint16_t port, const char* request) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
      ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
    ::_exit(2);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
  std::size_t length = std::strlen(request);
  if (::send(fd, request, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) ::_exit(4);
  char reply[64];
  std::size_t got = 0;
  const std::string& expected = kExpectedVersionReply;
  while (got < expected.size()) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) ::_exit(5);
    ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
    if (n <= 0) ::_exit(6);
    got += static_cast<std::size_t>(n);
  }
  ::_exit(got == expected.size() && std::memcmp(reply, expected.data(), got) == 0 ? 0 : 7);
}

// The exit status of `child`, waited for at most 10 s (then it is killed: -1).
int WaitBounded(pid_t child) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

class StopRequestTest : public LoopbackServerTest {};

// "K" from a connection of another user of this machine is ignored and logged; the same user's
// "K" still stops the server.
TEST_F(StopRequestTest, OnlyThisUserOrRootMayStopTheServer) {
  if (::geteuid() != 0) GTEST_SKIP() << "a client of another user needs root to start";
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) AskAsOtherUser(port, "K2");
  EXPECT_EQ(WaitBounded(child), 0) << "the other user's connection must be answered after \"K\"";
  EXPECT_TRUE(server.Running());
  EXPECT_TRUE(Logged("ignored a stop request from another user's connection"));

  UniqueFd mine = ConnectLoopback(port);
  SendAll(mine.Get(), "K");
  EXPECT_TRUE(WaitUntilStopped());
}

}  // namespace

}  // namespace kanadamari

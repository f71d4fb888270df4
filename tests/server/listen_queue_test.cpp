// The listen queue holds the connections that arrive while the server is busy.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/server/server_fixture.h"

namespace {

using ListenQueueTest = LoopbackServerTest;

// Starts a non-blocking connection to the loopback port.
UniqueFd StartConnecting(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// Waits, bounded, until every connection has completed its handshake; returns how many did.
int WaitUntilConnected(const std::vector<UniqueFd>& connections) {
  std::vector<pollfd> watched;
  for (const UniqueFd& fd : connections) watched.push_back({fd.Get(), POLLOUT, 0});
  int connected = 0;
  for (int round = 0; round < 30 && connected < static_cast<int>(watched.size()); ++round) {
    ::poll(watched.data(), watched.size(), 100);
    connected = 0;
    for (const pollfd& p : watched) connected += (p.revents & POLLOUT) != 0;
  }
  return connected;
}

// Waits, bounded, until the server has counted `queries` conversion requests.
bool WaitForQueries(long queries) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (QueryStats().total < queries) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Burst {
  int busy;
  uint16_t port;
  std::vector<UniqueFd> connections;
  bool served = false;  // the busy request reached the lookup
  int connected = 0;    // handshakes completed while the server was busy
};

// A burst of connections arriving while the server is busy with a request waits in the listen
// queue and is served afterwards; a queue of 5 dropped the handshakes of all but a few, which
// then hung for seconds of retries.
TEST_F(ListenQueueTest, ConnectionBurstWaitsInTheQueueWhileTheServerIsBusy) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd busy = ConnectLoopback(port);
  Burst burst{busy.Get(), port, {}};
  // The list stays locked, so the server thread waits inside the lookup of `busy`'s request,
  // which it has counted before it asks for the list.
  WithCurrentListLocked(
      [](void* context) {
        auto* b = static_cast<Burst*>(context);
        SendAll(b->busy, "1abc ");
        b->served = WaitForQueries(1);
        for (int i = 0; i < 64; ++i) b->connections.push_back(StartConnecting(b->port));
        b->connected = WaitUntilConnected(b->connections);
      },
      &burst);
  ASSERT_TRUE(burst.served);
  ASSERT_EQ(burst.connected, 64);
  EXPECT_EQ(ReceiveExactly(busy.Get(), 9), "1/A1/A2/\n");
  for (UniqueFd& fd : burst.connections) {
    int flags = ::fcntl(fd.Get(), F_GETFL);
    ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    SendAll(fd.Get(), "2");
    EXPECT_EQ(ReceiveExactly(fd.Get(), kVersion.size()), kVersion);
  }
}

}  // namespace

#include "server/connection_loop.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_fixture.h"

namespace {

using ConnectionLoopTest = LoopbackServerTest;

std::string Ask(int fd, const std::string& request, std::size_t replySize) {
  SendAll(fd, request);
  return ReceiveExactly(fd, replySize);
}

TEST_F(ConnectionLoopTest, AnswersRequestsOverLoopback) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd client = ConnectLoopback(port);
  EXPECT_EQ(Ask(client.Get(), "1abc \n", 9), "1/A1/A2/\n");
  EXPECT_EQ(Ask(client.Get(), "2", 36), kVersion);
  SendAll(client.Get(), "0");
  EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
  EXPECT_EQ(QueryStats().total, 1);
}

TEST_F(ConnectionLoopTest, PartialReadingDoesNotStallOtherClients) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd slow = ConnectLoopback(port);
  UniqueFd quick = ConnectLoopback(port);
  SendAll(slow.Get(), "1ab");
  EXPECT_EQ(Ask(quick.Get(), "1hello ", 5), "1/H/\n");
  EXPECT_EQ(Ask(slow.Get(), "c ", 9), "1/A1/A2/\n");
}

TEST_F(ConnectionLoopTest, EveryTableClientIsServedAndTheNextIsTurnedAway) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kMaxClients; ++i) {
    clients.push_back(ConnectLoopback(port));
    ASSERT_EQ(Ask(clients.back().Get(), "2", 36), kVersion) << "client " << i;
  }
  UniqueFd extra = ConnectLoopback(port);
  EXPECT_EQ(ReceiveUntilClosed(extra.Get()), "9");
  for (UniqueFd& client : clients) SendAll(client.Get(), "1abc ");
  for (std::size_t i = 0; i < clients.size(); ++i) {
    ASSERT_EQ(ReceiveExactly(clients[i].Get(), 9), "1/A1/A2/\n") << "client " << i;
  }
  // A client that leaves frees its entry; the server may see the newcomer first, so retry.
  clients.pop_back();
  std::string reply;
  for (int attempt = 0; attempt < 100 && reply != kVersion; ++attempt) {
    UniqueFd late = ConnectLoopback(port);
    reply = Ask(late.Get(), "2", 36);
  }
  EXPECT_EQ(reply, kVersion);
}

// Leaving clients free table entries that the last clients move into; those go on being served,
// whether they were idle or had a reading half sent.
TEST_F(ConnectionLoopTest, ClientsMovedIntoFreedEntriesAreStillServed) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(ConnectLoopback(port));
    ASSERT_EQ(Ask(clients.back().Get(), "2", 36), kVersion) << "client " << i;
  }
  SendAll(clients[3].Get(), "1ab");
  for (int i = 0; i < 2; ++i) {
    SendAll(clients[i].Get(), "0");
    ASSERT_EQ(ReceiveUntilClosed(clients[i].Get()), "") << "client " << i;
  }
  EXPECT_EQ(Ask(clients[3].Get(), "c ", 9), "1/A1/A2/\n");
  EXPECT_EQ(Ask(clients[2].Get(), "1abc ", 9), "1/A1/A2/\n");
  UniqueFd late = ConnectLoopback(port);
  EXPECT_EQ(Ask(late.Get(), "2", 36), kVersion);
}

TEST_F(ConnectionLoopTest, ClientThatDoesNotReadDelaysNoOneAndGetsEveryByte) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd greedy(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int small = 4096;
  setsockopt(greedy.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ASSERT_EQ(connect(greedy.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::size_t requests = 200000;  // far more replies than the 1 MiB the server holds
  std::thread writer([&] { SendAll(greedy.Get(), std::string(requests, '2')); });
  UniqueFd other = ConnectLoopback(port);
  EXPECT_EQ(Ask(other.Get(), "1abc ", 9), "1/A1/A2/\n");
  std::string received = ReceiveExactly(greedy.Get(), requests * kVersion.size(), 20000);
  writer.join();
  ASSERT_EQ(received.size(), requests * kVersion.size());
  for (std::size_t at = 0; at < received.size(); at += kVersion.size()) {
    ASSERT_EQ(received.compare(at, kVersion.size(), kVersion), 0) << "at " << at;
  }
}

TEST_F(ConnectionLoopTest, ResetWithRepliesPendingLeavesTheLoopServing) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  for (int round = 0; round < 3; ++round) {
    UniqueFd rude = ConnectLoopback(port);
    SendAll(rude.Get(), std::string(100000, '2'));
    linger abort{1, 0};
    setsockopt(rude.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    rude.Reset();
  }
  UniqueFd polite = ConnectLoopback(port);
  EXPECT_EQ(Ask(polite.Get(), "2", 36), kVersion);
  EXPECT_EQ(IsServerRunning(), 1);
}

TEST_F(ConnectionLoopTest, StopByteFromLoopbackEndsServingWhileOthersHaveUnreadData) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd busy = ConnectLoopback(port);
  UniqueFd half = ConnectLoopback(port);
  SendAll(busy.Get(), std::string(50000, '2'));
  SendAll(half.Get(), "1ab");
  UniqueFd stopper = ConnectLoopback(port);
  SendAll(stopper.Get(), "K");
  ASSERT_TRUE(WaitUntilStopped());
  ReceiveUntilClosed(half.Get());
  ReceiveUntilClosed(stopper.Get());
  EXPECT_EQ(RecordedIcons(), (std::vector<int>{4097, 4098}));
  EXPECT_FALSE(ConnectLoopback(port).Valid());
}

TEST_F(ConnectionLoopTest, StopByteFromAnotherPeerIsIgnored) {
  SetPeerCheckForTests([](const sockaddr*, socklen_t) { return false; });
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd client = ConnectLoopback(port);
  EXPECT_EQ(Ask(client.Get(), "K2", 36), kVersion);
  EXPECT_EQ(IsServerRunning(), 1);
}

volatile sig_atomic_t g_signals = 0;
void CountSignal(int) {
  g_signals = g_signals + 1;
}

TEST_F(ConnectionLoopTest, SignalsToTheProcessDoNotEndServing) {
  struct sigaction counting {};
  counting.sa_handler = CountSignal;
  sigemptyset(&counting.sa_mask);
  struct sigaction oldHup {
  }, oldUsr1{};
  sigaction(SIGHUP, &counting, &oldHup);
  sigaction(SIGUSR1, &counting, &oldUsr1);
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd client = ConnectLoopback(port);
  g_signals = 0;
  for (int i = 0; i < 20; ++i) {
    kill(getpid(), i % 2 == 0 ? SIGHUP : SIGUSR1);
    EXPECT_EQ(Ask(client.Get(), "2", 36), kVersion);
  }
  EXPECT_EQ(IsServerRunning(), 1);
  EXPECT_GT(g_signals, 0);
  sigaction(SIGHUP, &oldHup, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
}

}  // namespace

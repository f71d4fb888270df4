#include "server/connection_loop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/tray.h"
#include "common/wake_channel.h"
#include "server/listener.h"
#include "tests/server/server_fixture.h"

namespace kanadamari {

namespace {

bool Readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, 0) == 1;
}

// Publishes a load for `loop` whose window ends a minute ahead, so that it holds however slowly
// the test runs.
void PublishForAMinute(ConnectionLoop* loop, bool busy, int activeClients) {
  loop->Busyness().Publish(LoopLoad{busy, activeClients, 0}, MonotonicNs() + 60'000'000'000);
}

// Loop objects on their own: clients on socket pairs, passes run by the test, no threads.
class LoopObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDictionaries(&store, {dir.Write("small.jisyo", kFixtureDictionary)});
    stop = OpenWakeChannel();
    ASSERT_TRUE(stop.Valid());
    ASSERT_TRUE(host.Begin(SharedTestEnv()));
    group.stop = stop.Get();
    group.host = &host;
    group.store = &store;
    group.counters = &counters;
  }
  void TearDown() override { loops.clear(); }

  ConnectionLoop* AddLoop() {
    int index = static_cast<int>(loops.size());
    loops.push_back(std::make_unique<ConnectionLoop>(&group, index));
    group.loops[index] = loops.back().get();
    group.loopCount.store(index + 1);
    EXPECT_TRUE(loops.back()->Open());
    return loops.back().get();
  }

  // A client of `loop` on a socket pair; returns the test's end.
  UniqueFd AddClient(ConnectionLoop* loop, bool loopbackPeer = true) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    EXPECT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_TRUE(loop->AddClient(UniqueFd(ends[0]), loopbackPeer));
    return UniqueFd(ends[1]);
  }

  TempDir dir;
  DictionaryStore store;
  UniqueFd stop;
  HostReply host;
  QueryCounterSlots counters;
  ServingGroup group;
  std::vector<std::unique_ptr<ConnectionLoop>> loops;
};

TEST_F(LoopObjectTest, OnePassServesEveryReadyClientAndCountsItsRequests) {
  ConnectionLoop* loop = AddLoop();
  std::vector<UniqueFd> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(AddClient(loop));
  UniqueFd idle = AddClient(loop);
  SendAll(peers[0].Get(), "1abc ");
  SendAll(peers[1].Get(), "1nothing 2");
  SendAll(peers[2].Get(), "1ab");
  EXPECT_EQ(loop->RunPass(1000), ConnectionLoop::Pass::kGoOn);
  EXPECT_EQ(ReceiveAvailable(peers[0].Get()), "1/A1/A2/\n");
  EXPECT_EQ(ReceiveAvailable(peers[1].Get()), "4\n" + kExpectedVersionReply);
  EXPECT_EQ(ReceiveAvailable(peers[2].Get()), "");
  SendAll(peers[2].Get(), "c 3");
  EXPECT_EQ(loop->RunPass(1000), ConnectionLoop::Pass::kGoOn);
  EXPECT_EQ(ReceiveAvailable(peers[2].Get()), "1/A1/A2/\n" + std::string(host.Text()));
  EXPECT_EQ(ReceiveAvailable(idle.Get()), "");
  EXPECT_EQ(counters.Snapshot().total, 3);
  EXPECT_EQ(counters.Snapshot().found, 2);
  EXPECT_EQ(loop->ClientCount(), 4);
  EXPECT_EQ(group.clients.load(), 4);
}

TEST_F(LoopObjectTest, LeavingClientsAreRemovedAndTheOnesMovedIntoTheirEntriesServed) {
  ConnectionLoop* loop = AddLoop();
  std::vector<UniqueFd> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(AddClient(loop));
  SendAll(peers[3].Get(), "1ab");
  ASSERT_EQ(loop->RunPass(1000), ConnectionLoop::Pass::kGoOn);
  SendAll(peers[0].Get(), "0");
  peers[1].Reset();
  SendAll(peers[3].Get(), "c ");
  SendAll(peers[2].Get(), "2");
  ASSERT_EQ(loop->RunPass(1000), ConnectionLoop::Pass::kGoOn);
  EXPECT_EQ(ReceiveUntilClosed(peers[0].Get()), "");
  EXPECT_EQ(ReceiveAvailable(peers[3].Get()), "1/A1/A2/\n");
  EXPECT_EQ(ReceiveAvailable(peers[2].Get()), kExpectedVersionReply);
  EXPECT_EQ(loop->ClientCount(), 2);
  EXPECT_EQ(group.clients.load(), 2);
}

// "K" on one loop wakes the stop channel that every loop of the server watches.
TEST_F(LoopObjectTest, StopByteOnOneLoopStopsEveryLoop) {
  ConnectionLoop* first = AddLoop();
  ConnectionLoop* second = AddLoop();
  UniqueFd foreign = AddClient(second, false);
  UniqueFd local = AddClient(second, true);
  SendAll(foreign.Get(), "K2");
  EXPECT_EQ(second->RunPass(1000), ConnectionLoop::Pass::kGoOn);
  EXPECT_EQ(ReceiveAvailable(foreign.Get()), kExpectedVersionReply);
  EXPECT_FALSE(Readable(stop.Get()));
  SendAll(local.Get(), "K");
  EXPECT_EQ(second->RunPass(1000), ConnectionLoop::Pass::kStop);
  EXPECT_TRUE(Readable(stop.Get()));
  EXPECT_EQ(first->RunPass(1000), ConnectionLoop::Pass::kStop);
  EXPECT_EQ(second->Run(), ServerEnd::kStopped);
}

// Loop objects with a listener that the first loop accepts from.
class PlacementTest : public LoopObjectTest {
 protected:
  void SetUp() override {
    LoopObjectTest::SetUp();
    listener = OpenIpv4Listener(0, DefaultEnv());
    ASSERT_TRUE(listener.Valid());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    group.listener = listener.Get();
  }

  // Connects `count` clients and runs the first loop until it has placed them all.
  void ConnectAndPlace(int count) {
    for (int i = 0; i < count; ++i) clients.push_back(ConnectLoopback(port));
    int expected = group.clients.load() + count;
    for (int pass = 0; pass < 100 && group.clients.load() < expected; ++pass) {
      loops[0]->RunPass(100);
    }
  }

  UniqueFd listener;
  uint16_t port = 0;
  std::vector<UniqueFd> clients;
};

// Connections fill the first loop while it is not busy, however many clients it has.
TEST_F(PlacementTest, ConnectionsFillTheFirstLoop) {
  ConnectionLoop* first = AddLoop();
  ConnectionLoop* second = AddLoop();
  ConnectAndPlace(5);
  EXPECT_EQ(first->Load(), 5);
  EXPECT_EQ(second->Load(), 0);
}

// A new connection goes to the first loop that is not busy, even one with more clients than a
// later loop; when all are busy, to the one with the fewest active clients. (Decided without
// running the loops, whose own windows would publish over the loads the test sets.)
TEST_F(LoopObjectTest, NewConnectionsSkipBusyLoops) {
  ConnectionLoop* first = AddLoop();
  ConnectionLoop* second = AddLoop();
  ConnectionLoop* third = AddLoop();
  UniqueFd a = AddClient(first);
  UniqueFd b = AddClient(second);
  UniqueFd c = AddClient(second);
  int64_t now = MonotonicNs();
  EXPECT_EQ(group.PlaceNew(now), first);
  PublishForAMinute(first, true, 1);
  EXPECT_EQ(group.PlaceNew(now), second);
  PublishForAMinute(second, true, 1);
  PublishForAMinute(third, true, 4);
  EXPECT_EQ(group.PlaceNew(now), first);
}

// Tests that need a client on every loop spread them, one per loop in turn; a loop serves the
// connections handed to it.
TEST_F(PlacementTest, ConnectionsCanBeSpreadOverTheLoops) {
  group.placement = PlaceOnFewestClients;
  ConnectionLoop* first = AddLoop();
  ConnectionLoop* second = AddLoop();
  ConnectionLoop* third = AddLoop();
  UniqueFd busy = AddClient(third);
  ConnectAndPlace(3);
  EXPECT_EQ(first->Load(), 2);
  EXPECT_EQ(second->Load(), 1);
  EXPECT_EQ(third->Load(), 1);
  SendAll(clients[1].Get(), "2");
  std::string reply;
  for (int pass = 0; pass < 100 && reply.empty(); ++pass) {
    second->RunPass(100);  // takes the handed client, then reads its request now or next pass
    reply = ReceiveAvailable(clients[1].Get());
  }
  EXPECT_EQ(reply, kExpectedVersionReply);
  EXPECT_EQ(second->ClientCount(), 1);
}

// A busy loop hands active clients that are between requests to the loop the placement rule
// chooses, a reading half received included; they go on being answered there. A client with
// replies or requests still in hand stays, and so does one that sent nothing.
TEST_F(LoopObjectTest, BusyLoopShedsActiveClientsBetweenRequests) {
  ConnectionLoop* shedder = AddLoop();
  ConnectionLoop* fuller = AddLoop();
  ConnectionLoop* spare = AddLoop();
  ConnectionLoop* busy = AddLoop();
  std::vector<UniqueFd> peers;
  for (int i = 0; i < 8; ++i) peers.push_back(AddClient(shedder));
  UniqueFd other = AddClient(fuller);
  UniqueFd another = AddClient(fuller);
  // The seventh client's replies outgrow what the socket takes, so its requests wait in its
  // entry; the last sends nothing.
  for (std::size_t i = 0; i < 5; ++i) SendAll(peers[i].Get(), "2");
  SendAll(peers[5].Get(), "1ab");
  SendAll(peers[6].Get(), std::string(20000, '2'));
  ASSERT_EQ(shedder->RunPass(1000), ConnectionLoop::Pass::kGoOn);
  for (std::size_t i = 0; i < 5; ++i)
    ASSERT_EQ(ReceiveAvailable(peers[i].Get()), kExpectedVersionReply);
  PublishForAMinute(shedder, true, 7);
  PublishForAMinute(fuller, false, 2);
  PublishForAMinute(busy, true, 0);
  shedder->ShedClients(MonotonicNs());
  EXPECT_EQ(shedder->ClientCount(), 5);
  EXPECT_EQ(spare->Load(), 3);
  EXPECT_EQ(fuller->Load(), 2);
  EXPECT_EQ(busy->Load(), 0);
  EXPECT_EQ(group.clients.load(), 10);
  ASSERT_EQ(spare->RunPass(1000), ConnectionLoop::Pass::kGoOn);
  EXPECT_EQ(spare->ClientCount(), 3);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    SendAll(peers[i].Get(), i == 5 ? "c " : "1abc ");
    std::string reply;
    for (int pass = 0; pass < 10 && reply.size() < 9; ++pass) {
      shedder->RunPass(10);
      spare->RunPass(10);
      reply += ReceiveAvailable(peers[i].Get());
    }
    EXPECT_EQ(reply, "1/A1/A2/\n");
  }
}

// A loop that is not busy keeps its clients, however idle the others are.
TEST_F(LoopObjectTest, ALoopThatIsNotBusyShedsNothing) {
  ConnectionLoop* shedder = AddLoop();
  ConnectionLoop* other = AddLoop();
  std::vector<UniqueFd> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(AddClient(shedder));
  for (UniqueFd& peer : peers) SendAll(peer.Get(), "2");
  ASSERT_EQ(shedder->RunPass(1000), ConnectionLoop::Pass::kGoOn);
  PublishForAMinute(shedder, false, 4);
  shedder->ShedClients(MonotonicNs());
  EXPECT_EQ(shedder->ClientCount(), 4);
  EXPECT_EQ(other->Load(), 0);
}

// Clients shed while both loops run on threads of their own go on being answered, every reply
// exact: the record a loop hands over is only touched by the loop that holds it.
TEST_F(LoopObjectTest, ClientsShedBetweenRunningLoopsAreAnsweredExactly) {
  ConnectionLoop* shedder = AddLoop();
  ConnectionLoop* spare = AddLoop();
  constexpr int kClients = 8;
  std::vector<UniqueFd> peers;
  for (int i = 0; i < kClients; ++i) peers.push_back(AddClient(shedder));
  std::atomic<bool> done{false};
  std::thread spareThread([&] {
    while (!done.load()) spare->RunPass(5);
  });
  std::thread shedderThread([&] {
    for (int pass = 0; !done.load(); ++pass) {
      shedder->RunPass(5);
      if (pass % 50 == 0) {
        PublishForAMinute(shedder, true, kClients);
        shedder->ShedClients(MonotonicNs());
      }
    }
  });
  int wrong = 0;
  for (int round = 0; round < 200; ++round) {
    for (UniqueFd& peer : peers) SendAll(peer.Get(), "1abc ");
    for (UniqueFd& peer : peers) wrong += ReceiveExactly(peer.Get(), 9) != "1/A1/A2/\n";
  }
  done.store(true);
  shedderThread.join();
  spareThread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(shedder->Load() + spare->Load(), kClients);  // a shed client may not be taken yet
  EXPECT_GT(spare->Load(), 0);
  EXPECT_EQ(counters.Snapshot().total, 200 * kClients);
}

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
  EXPECT_EQ(Ask(client.Get(), "2", 36), kExpectedVersionReply);
  SendAll(client.Get(), "0");
  EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
  EXPECT_EQ(server.QueryStats().total, 1);
}

// A loop holds the list it answered from; once its last client leaves, a list the store has
// replaced since is freed, so the files it alone held are closed.
TEST_F(ConnectionLoopTest, ListReplacedWhileAClientWasServedIsFreedWhenItLeaves) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  std::weak_ptr<const Source> first = store.Current()->entries[0].source;
  UniqueFd client = ConnectLoopback(port);
  EXPECT_EQ(Ask(client.Get(), "1abc ", 9), "1/A1/A2/\n");
  store.Reload({dir.Write("other.jisyo", ";; okuri-ari entries.\n;; okuri-nasi entries.\n")});
  EXPECT_FALSE(first.expired());  // the loop still holds the list it answered from
  SendAll(client.Get(), "0");
  EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
  EXPECT_TRUE(Eventually([&first] { return first.expired(); }));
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

// One limit for the whole server, however many loops share the clients.
TEST_F(ConnectionLoopTest, EveryTableClientIsServedAndTheNextIsTurnedAway) {
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    uint16_t port = Start();
    ASSERT_NE(port, 0);
    std::vector<UniqueFd> clients;
    for (int i = 0; i < kMaxClients; ++i) {
      clients.push_back(ConnectLoopback(port));
      ASSERT_EQ(Ask(clients.back().Get(), "2", 36), kExpectedVersionReply) << "client " << i;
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
    for (int attempt = 0; attempt < 100 && reply != kExpectedVersionReply; ++attempt) {
      UniqueFd late = ConnectLoopback(port);
      reply = Ask(late.Get(), "2", 36);
    }
    EXPECT_EQ(reply, kExpectedVersionReply);
    server.Stop();
  }
}

// The server's clock in the tests below: set by the test, so that no test waits a minute.
class FakeClockEnv : public TestEnv {
 public:
  int64_t NowNs() override { return now_.load(); }
  void Advance(int64_t seconds) { now_.fetch_add(seconds * 1'000'000'000); }

 private:
  std::atomic<int64_t> now_{1'000'000'000'000};
};
FakeClockEnv g_fakeClock;  // process-long, as an Env given to a server must be

void AdvanceClock(int64_t seconds) {
  g_fakeClock.Advance(seconds);
}

// Whether the server closes the connection (bounded wait), sending nothing more.
bool ClosedByServer(int fd) {
  pollfd entry{fd, POLLIN, 0};
  char byte;
  return poll(&entry, 1, 5000) == 1 && recv(fd, &byte, 1, 0) == 0;
}

// A newcomer is accepted and served; the loops publish their idle times as each pass ends, so it
// may have come too early: it is asked again, a bounded number of times.
bool NewcomerIsServed(uint16_t port, std::vector<UniqueFd>* kept) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    UniqueFd newcomer = ConnectLoopback(port);
    SendAll(newcomer.Get(), "2");
    std::string reply = ReceiveExactly(newcomer.Get(), 36);  // "9" comes with the close
    if (reply == "9") {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (reply != kExpectedVersionReply) return false;
    kept->push_back(std::move(newcomer));
    return true;
  }
  return false;
}

// A full table makes room for a newcomer by closing the client whose last request is the oldest,
// if that was at least a minute ago; bytes that make no request (a reading never ended) do not
// count. With no client idle that long, the newcomer gets "9" as before.
TEST_F(ConnectionLoopTest, FullTableClosesTheClientIdleTheLongestForANewcomer) {
  options.env = &g_fakeClock;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    uint16_t port = Start();
    ASSERT_NE(port, 0);
    std::vector<UniqueFd> clients;
    for (int i = 0; i < kMaxClients; ++i) {
      clients.push_back(ConnectLoopback(port));
      ASSERT_EQ(Ask(clients.back().Get(), "2", 36), kExpectedVersionReply) << "client " << i;
    }
    const int idle = 7, trickling = 9;
    AdvanceClock(10);
    ASSERT_EQ(Ask(clients[trickling].Get(), "2", 36), kExpectedVersionReply);
    AdvanceClock(40);
    for (int i = 0; i < kMaxClients; ++i) {
      if (i == trickling) SendAll(clients[i].Get(), "1ab");
      if (i != idle && i != trickling) {
        ASSERT_EQ(Ask(clients[i].Get(), "2", 36), kExpectedVersionReply);
      }
    }
    AdvanceClock(21);  // idle 71 s, trickling 61 s, the others 21 s
    std::vector<UniqueFd> newcomers;
    ASSERT_TRUE(NewcomerIsServed(port, &newcomers));
    EXPECT_TRUE(ClosedByServer(clients[idle].Get()));
    ASSERT_TRUE(NewcomerIsServed(port, &newcomers));
    EXPECT_TRUE(ClosedByServer(clients[trickling].Get()));
    UniqueFd turnedAway = ConnectLoopback(port);
    EXPECT_EQ(ReceiveUntilClosed(turnedAway.Get()), "9");
    for (int i = 0; i < kMaxClients; ++i) {
      if (i != idle && i != trickling) {
        ASSERT_EQ(Ask(clients[i].Get(), "1abc ", 9), "1/A1/A2/\n") << "client " << i;
      }
    }
    server.Stop();
  }
}

// Every peer seems to be on another host, 192.0.2.9: loopback connections play remote clients.
class ForeignPeersEnv : public TestEnv {
 public:
  int Accept(int listener, sockaddr* address, socklen_t* length, int flags) override {
    int fd = TestEnv::Accept(listener, address, length, flags);
    if (fd < 0) return fd;
    sockaddr_in foreign{};
    foreign.sin_family = AF_INET;
    foreign.sin_addr.s_addr = htonl(0xC0000209);
    std::memcpy(address, &foreign, sizeof foreign);
    *length = sizeof foreign;
    return fd;
  }
};
ForeignPeersEnv g_foreignPeers;  // process-long, as an Env given to a server must be

// One address other than loopback holds at most 32 connections; the 33rd gets "9" and is closed,
// and a place its own connection frees is its again.
TEST_F(ConnectionLoopTest, OnePeerAddressHoldsAtMost32Connections) {
  options.env = &g_foreignPeers;
  options.threads = 2;
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kMaxConnectionsPerPeer; ++i) {
    clients.push_back(ConnectLoopback(port));
    ASSERT_EQ(Ask(clients.back().Get(), "2", 36), kExpectedVersionReply) << "client " << i;
  }
  UniqueFd extra = ConnectLoopback(port);
  EXPECT_EQ(ReceiveUntilClosed(extra.Get()), "9");
  SendAll(clients.back().Get(), "0");
  EXPECT_TRUE(ClosedByServer(clients.back().Get()));
  clients.pop_back();
  std::vector<UniqueFd> late;
  EXPECT_TRUE(NewcomerIsServed(port, &late));
  for (UniqueFd& client : clients) EXPECT_EQ(Ask(client.Get(), "1abc ", 9), "1/A1/A2/\n");
}

// Four connections on four loops, one each; "K" from any of them ends every loop and closes
// every connection.
TEST_F(ConnectionLoopTest, StopByteOnAnyLoopStopsAll) {
  options.threads = 4;
  options.placement = PlaceOnFewestClients;
  for (int stopper = 0; stopper < 4; ++stopper) {
    SCOPED_TRACE(stopper);
    uint16_t port = Start();
    ASSERT_NE(port, 0);
    std::vector<UniqueFd> clients;
    for (int i = 0; i < 4; ++i) {
      clients.push_back(ConnectLoopback(port));
      ASSERT_EQ(Ask(clients.back().Get(), "2", 36), kExpectedVersionReply);
    }
    SendAll(clients[stopper].Get(), "K");
    ASSERT_TRUE(WaitUntilStopped());
    for (UniqueFd& client : clients) EXPECT_EQ(ReceiveUntilClosed(client.Get()), "");
    server.Stop();
  }
  EXPECT_TRUE(RecordedDiagnostics().empty());
}

// Every loop counts into the statistics: they equal the requests sent over all connections,
// whether the connections are spread over the loops or fill the first and are shed from it.
TEST_F(ConnectionLoopTest, StatisticsCountTheRequestsOfEveryLoop) {
  options.threads = 4;
  for (PlacementRule placement : {PlaceOnFewestClients, PlaceByBusyness}) {
    SCOPED_TRACE(placement == PlaceByBusyness ? "by busyness" : "on fewest clients");
    options.placement = placement;
    const QueryStatsSnapshot before = server.QueryStats();  // the counts go on across restarts
    uint16_t port = Start();
    ASSERT_NE(port, 0);
    constexpr int kConnections = 8;
    constexpr int kRounds = 50;
    std::vector<std::thread> senders;
    std::vector<int> wrong(kConnections, 0);
    for (int c = 0; c < kConnections; ++c) {
      senders.emplace_back([&, c] {
        UniqueFd client = ConnectLoopback(port);
        for (int round = 0; round < kRounds; ++round) {
          if (Ask(client.Get(), "1abc 1zzz ", 11) != "1/A1/A2/\n4\n") ++wrong[c];
        }
      });
    }
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(wrong, std::vector<int>(kConnections, 0));
    EXPECT_EQ(server.QueryStats().total - before.total, 2 * kConnections * kRounds);
    EXPECT_EQ(server.QueryStats().found - before.found, kConnections * kRounds);
    server.Stop();
  }
}

// Two servers in one process count only the requests sent to each, and a server's counts go on
// across its Stop and Start (the tray shows them; a port change restarts the server).
TEST_F(ConnectionLoopTest, EachServerCountsItsOwnRequestsAcrossRestarts) {
  ASSERT_NE(Start(), 0);
  Server other;
  ASSERT_TRUE(other.Start(0, options));
  ASSERT_EQ(other.WaitUntilReady(5000), ServerReady::kListening);
  UniqueFd client = ConnectLoopback(server.BoundPort());
  UniqueFd otherClient = ConnectLoopback(other.BoundPort());
  EXPECT_EQ(Ask(client.Get(), "1abc ", 9), "1/A1/A2/\n");
  EXPECT_EQ(Ask(otherClient.Get(), "1zzz 1hello ", 7), "4\n1/H/\n");
  EXPECT_EQ(DescribeQueryStats(server.QueryStats()), "requests 1, found 1");
  EXPECT_EQ(DescribeQueryStats(other.QueryStats()), "requests 2, found 1");
  server.Stop();
  EXPECT_EQ(DescribeQueryStats(server.QueryStats()), "requests 1, found 1");
  ASSERT_NE(Start(), 0);
  client = ConnectLoopback(server.BoundPort());
  EXPECT_EQ(Ask(client.Get(), "1zzz ", 2), "4\n");
  EXPECT_EQ(DescribeQueryStats(server.QueryStats()), "requests 2, found 1");
  EXPECT_EQ(DescribeQueryStats(other.QueryStats()), "requests 2, found 1");
}

// Leaving clients free table entries that the last clients move into; those go on being served,
// whether they were idle or had a reading half sent.
TEST_F(ConnectionLoopTest, ClientsMovedIntoFreedEntriesAreStillServed) {
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(ConnectLoopback(port));
    ASSERT_EQ(Ask(clients.back().Get(), "2", 36), kExpectedVersionReply) << "client " << i;
  }
  SendAll(clients[3].Get(), "1ab");
  for (int i = 0; i < 2; ++i) {
    SendAll(clients[i].Get(), "0");
    ASSERT_EQ(ReceiveUntilClosed(clients[i].Get()), "") << "client " << i;
  }
  EXPECT_EQ(Ask(clients[3].Get(), "c ", 9), "1/A1/A2/\n");
  EXPECT_EQ(Ask(clients[2].Get(), "1abc ", 9), "1/A1/A2/\n");
  UniqueFd late = ConnectLoopback(port);
  EXPECT_EQ(Ask(late.Get(), "2", 36), kExpectedVersionReply);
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
  std::string received =
      ReceiveExactly(greedy.Get(), requests * kExpectedVersionReply.size(), 20000);
  writer.join();
  ASSERT_EQ(received.size(), requests * kExpectedVersionReply.size());
  for (std::size_t at = 0; at < received.size(); at += kExpectedVersionReply.size()) {
    ASSERT_EQ(received.compare(at, kExpectedVersionReply.size(), kExpectedVersionReply), 0)
        << "at " << at;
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
  EXPECT_EQ(Ask(polite.Get(), "2", 36), kExpectedVersionReply);
  EXPECT_TRUE(server.Running());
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
  EXPECT_EQ(RecordedIcons(), (std::vector<int>{kIconRunning, kIconStopped}));
  EXPECT_FALSE(ConnectLoopback(port).Valid());
}

TEST_F(ConnectionLoopTest, StopByteFromAnotherPeerIsIgnored) {
  options.env = &g_foreignPeers;
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd client = ConnectLoopback(port);
  EXPECT_EQ(Ask(client.Get(), "K2", 36), kExpectedVersionReply);
  EXPECT_TRUE(server.Running());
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
    EXPECT_EQ(Ask(client.Get(), "2", 36), kExpectedVersionReply);
  }
  EXPECT_TRUE(server.Running());
  EXPECT_GT(g_signals, 0);
  sigaction(SIGHUP, &oldHup, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
}

}  // namespace

}  // namespace kanadamari

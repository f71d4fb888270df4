/*
 * Checks how replies are handed to the socket: in how many sends, and whether they arrive whole
 * and in order. The test writes requests at one end of a socket pair, has HandleClientData answer
 * them at the other, then compares the send count, the output still pending and the bytes
 * received. The size of the send buffer decides which path is taken: with room everything leaves
 * at once, while a small buffer leaves a rest that FlushClientOutput must send as the test reads.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/client.h"
#include "server/client_io.h"
#include "server/client_io_for_testing.h"
#include "server/host_reply.h"
#include "server/protocol.h"
#include "tests/server/test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/version_reply.h"

namespace kanadamari {

namespace {

// Candidate text of `size` bytes: "/" and a candidate, repeated.
std::string Candidates(std::size_t size) {
  std::string text;
  // Whole candidates are added, so the text may run a little past size. The numbers make each one
  // different, so none is a duplicate and a change of order would show.
  for (int i = 0; text.size() < size; ++i) text += "/c" + std::to_string(i);
  return text;
}

// Zero padding, as in "m007", makes the order of the texts the order of the numbers, which
// Completion relies on.
std::string Numbered(int i) {
  char reading[8];
  std::snprintf(reading, sizeof reading, "m%03d", i);
  return reading;
}

const std::string kBig = Candidates(100 * 1024);
const std::string kHuge = Candidates(3 * 1024 * 1024);

std::string Dictionary() {
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\nabc /A1/A2/\nbig " + kBig +
                     "/\nhuge " + kHuge + "/\n";
  // There are 100 readings that begin with "m", more than the 64 a completion returns, so the
  // cut-off is tested too.
  for (int i = 0; i < 100; ++i) text += Numbered(i) + " /M/\n";
  return text;
}

std::string Completion() {
  std::string reply = "1/";
  for (int i = 0; i < 64; ++i) reply += Numbered(i) + "/";
  return reply + "\n";
}

// A client record on one end of a socket pair; the test reads the other end.
class ReplySendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseDictionaries(&store, {dir.Write("d.jisyo", Dictionary())});
    ASSERT_TRUE(host.Begin(SharedTestEnv()));
    host.Resolve();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    client.socket.Reset(ends[0]);
    peer.Reset(ends[1]);
    // A blocking send of a reply larger than the buffer would never return, since the same thread
    // has to read the other end.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  }

  void SetSendBuffer(int size) {
    setsockopt(client.socket.Get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }

  TempDir dir;
  DictionaryStore store;
  Client client;
  UniqueFd peer;
  HostReply host;
  QueryCounters counters;
  RequestContext context{&host, &counters, nullptr, &store};
};

// Clients read a reply that arrives in pieces as several replies, so each is one send.
TEST_F(ReplySendTest, EveryReplyIsHandedOverInOneSendWhenTheSocketHasRoom) {
  SetSendBuffer(1 << 20);
  const std::string host(this->host.Text());
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
    long sends;
  };
  const std::vector<Case> cases = {
      {"version", "2", kExpectedVersionReply, 1},
      {"host", "3", host, 1},
      {"conversion", "1abc ", "1/A1/A2/\n", 1},
      {"miss", "1zzz ", "4\n", 1},
      {"100 KiB of candidates", "1big ", "1" + kBig + "/\n", 1},
      {"64 completions", "4m ", Completion(), 1},
      {"no completion", "4zzz ", "4\n", 1},
      {"all of them in one block", "1abc 4m 2 3 1zzz ",
       "1/A1/A2/\n" + Completion() + kExpectedVersionReply + host + "4\n", 1},
      // Interpreting pauses after a reply that reaches the output limit; the rest follows.
      {"a reply past the limit, then the rest of the block", "1abc 1big 4m 2 3 1zzz ",
       "1/A1/A2/\n1" + kBig + "/\n" + Completion() + kExpectedVersionReply + host + "4\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendAll(peer.Get(), c.request);
    // The count runs on from case to case, so it is reset just before the call that is measured.
    ResetClientSendCalls();
    ASSERT_EQ(HandleClientData(&client, context), ClientAction::kKeep);
    EXPECT_EQ(ClientSendCalls(), c.sends);
    EXPECT_EQ(PendingBytes(client.output), 0u);
    EXPECT_EQ(ReceiveAvailable(peer.Get()), c.reply);
  }
}

TEST_F(ReplySendTest, ReplyLargerThanTheSocketBufferArrivesWholeAndInOrder) {
  SetSendBuffer(4096);
  // The "2" arrives with the large request but has to wait as unread input until the output has
  // drained. Its reply must come after all the candidates.
  SendAll(peer.Get(), "1huge 2");
  ResetClientSendCalls();
  ASSERT_EQ(HandleClientData(&client, context), ClientAction::kKeep);
  // A send that takes only part of the reply is not repeated within the same call; the rest stays
  // pending for the flushes below.
  EXPECT_EQ(ClientSendCalls(), 1);
  EXPECT_GT(PendingBytes(client.output), 0u);
  std::string received;
  // Each round takes at least one byte while output is pending; the bound only stops a fault.
  for (int round = 0; round < 1000000 && PendingBytes(client.output) > 0; ++round) {
    received += ReceiveAvailable(peer.Get());
    ASSERT_TRUE(FlushClientOutput(&client));
    // Flushing alone would never answer the "2": once the output is low enough, the client's turn
    // is to interpret what it already holds.
    if (NextTurn(client) == ClientTurn::kInterpret) {
      ASSERT_EQ(HandleClientData(&client, context), ClientAction::kKeep);
    }
  }
  received += ReceiveAvailable(peer.Get());
  EXPECT_EQ(PendingBytes(client.output), 0u);
  // The 3 bytes are the leading "1" and the closing "/" and newline around the candidates.
  ASSERT_EQ(received.size(), kHuge.size() + 3 + kExpectedVersionReply.size());
  // Compared as a bool, so that a failure does not print two texts of 3 MiB.
  EXPECT_TRUE(received == "1" + kHuge + "/\n" + kExpectedVersionReply);
}

}  // namespace

}  // namespace kanadamari

/*
 * Plays a client against the request handling, block by block, and compares replies, counters and
 * the action returned for the connection. Both ends of a socket pair are served by the test's one
 * thread: the peer's bytes wait in the socket until HandleClientData is called, and the replies
 * wait there until the test reads them. The requests reach the dictionaries and counters through
 * the context, which some tests point at objects of their own. Later tests cover how a slow
 * reader, a closing peer and a failed send are handled.
 */
#include "server/protocol.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/client.h"
#include "server/client_io.h"
#include "server/client_io_for_testing.h"
#include "server/host_reply.h"
#include "server/query_stats.h"
#include "tests/server/test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/version_reply.h"

namespace kanadamari {

namespace {

// The last entry has a reading and a candidate outside ASCII, to show that such bytes are matched
// and copied unchanged.
const char kDictionaryA[] =
    ";; okuri-ari entries.\n"
    ";; okuri-nasi entries.\n"
    "abc /A1/A2/\n"
    "hello /H/\n"
    "\xa4\xab\xa4\xf3 /\xb4\xc1/\n";

// "abc" shares the candidate A1 with the first dictionary and adds B1, which makes both the list
// order and the dropping of duplicates visible. "zzz" is in this one alone.
const char kDictionaryB[] =
    ";; okuri-ari entries.\n"
    ";; okuri-nasi entries.\n"
    "abc /A1/B1/\n"
    "zzz /Z/\n";

// A client record on one end of a socket pair; the test plays the peer on the other end.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths["A"] = dir.Write("A.jisyo", kDictionaryA);
    paths["B"] = dir.Write("B.jisyo", kDictionaryB);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    client.socket.Reset(ends[0]);
    peer.Reset(ends[1]);
    // Without this, handling a client that has sent nothing would block the test's only thread.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    // A socket pair has no IP address to judge by, so the mark is set by hand. EndAndStopBytes
    // changes it for each case.
    client.loopbackPeer = true;
    ASSERT_TRUE(host.Begin(SharedTestEnv()));
    host.Resolve();
    UseDictionaries(&store, {paths["A"]});
  }

  // The names must be keys of paths: looking up an unknown one would add it with an empty path.
  void Use(const std::vector<std::string>& names) {
    std::vector<std::string> list;
    for (const std::string& name : names) list.push_back(paths[name]);
    UseDictionaries(&store, list);
  }

  // Sends one block from the peer and lets the server handle it; returns the reply bytes.
  std::string Exchange(const std::string& block, ClientAction* result = nullptr) {
    SendAll(peer.Get(), block);
    ClientAction handled = HandleClientData(&client, context);
    if (result != nullptr) *result = handled;
    return ReceiveAvailable(peer.Get());
  }

  TempDir dir;
  DictionaryStore store;
  std::map<std::string, std::string> paths;
  Client client;
  UniqueFd peer;
  HostReply host;
  QueryCounters counters;
  // Holds pointers to the members above, so it is declared after them. Tests replace counters or
  // store to count from zero or to use another store.
  RequestContext context{&host, &counters, nullptr, &store};
};

// The reply is that of all blocks joined. Only conversion requests count in total, and those with
// a candidate in found: "1abc 1hello 2" gives 2 and 2, as the version request counts in neither.
struct ConversionCase {
  const char* name;
  std::vector<std::string> dictionaries;
  std::vector<std::string> blocks;
  std::string reply;
  uint32_t total;
  uint32_t found;
};

TEST_F(ProtocolTest, ConversionRepliesAndCounters) {
  const std::vector<ConversionCase> cases = {
      {"hit in one dictionary", {"A"}, {"1abc "}, "1/A1/A2/\n", 1, 1},
      {"two dictionaries in list order, a candidate of both once",
       {"A", "B"},
       {"1abc "},
       "1/A1/A2/B1/\n",
       1,
       1},
      {"list order reversed", {"B", "A"}, {"1abc "}, "1/A1/B1/A2/\n", 1, 1},
      {"found in the second only", {"A", "B"}, {"1zzz "}, "1/Z/\n", 1, 1},
      {"miss", {"A", "B"}, {"1nothing "}, "4\n", 1, 0},
      {"empty list", {}, {"1abc "}, "4\n", 1, 0},
      {"reading copied byte for byte", {"A"}, {"1\xa4\xab\xa4\xf3 "}, "1/\xb4\xc1/\n", 1, 1},
      {"split over two receives", {"A"}, {"1ab", "c "}, "1/A1/A2/\n", 1, 1},
      {"split over three receives", {"A"}, {"1", "ab", "c "}, "1/A1/A2/\n", 1, 1},
      {"several requests in one block",
       {"A"},
       {"1abc 1hello 2"},
       "1/A1/A2/\n1/H/\n" + kExpectedVersionReply,
       2,
       2},
      {"newline after a request is skipped",
       {"A"},
       {"1abc \n", "1hello \n"},
       "1/A1/A2/\n1/H/\n",
       2,
       2},
      {"other bytes are skipped", {"A"}, {"x\n\r 9Z2"}, kExpectedVersionReply, 0, 0},
      {"space ends the reading in the next block",
       {"A"},
       {"1hello", " 2"},
       "1/H/\n" + kExpectedVersionReply,
       1,
       1},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.dictionaries);
    QueryCounters counted;
    context.counters = &counted;
    std::string reply;
    for (const std::string& block : c.blocks) {
      // Starts with an action that no case expects, so a result that was never filled in cannot
      // pass as kKeep.
      ClientAction result = ClientAction::kStopServer;
      reply += Exchange(block, &result);
      EXPECT_EQ(result, ClientAction::kKeep);
    }
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(counted.total.load(), c.total);
    EXPECT_EQ(counted.found.load(), c.found);
  }
}

// The files exist and hold both readings, but this store was loaded with false as the second
// argument. The requests are then misses like any other: counted in total, not in found, and
// answered at once.
TEST_F(ProtocolTest, DictionariesNotOpenedAnswerNothing) {
  DictionaryStore unopened;
  unopened.Reload({paths["A"], paths["B"]}, false);
  context.store = &unopened;
  EXPECT_EQ(Exchange("1abc "), "4\n");
  EXPECT_EQ(Exchange("1zzz "), "4\n");
  EXPECT_EQ(counters.total.load(), 2u);
  EXPECT_EQ(counters.found.load(), 0u);
}

TEST_F(ProtocolTest, VersionAndHostReplies) {
  std::string version = Exchange("2");
  EXPECT_EQ(version.size(), 36u);
  EXPECT_EQ(version, kExpectedVersionReply);
  std::string host = Exchange("3");
  // The local text hides the fixture's member of the same name, hence this->.
  EXPECT_EQ(host, this->host.Text());
  EXPECT_EQ(host.find('\0'), std::string::npos);
  EXPECT_EQ(host.substr(host.size() - 2), ": ");
}

TEST_F(ProtocolTest, KeyLimitAndTooLongReadings) {
  // The first two blocks bring 511 + 512 = 1023 bytes of reading. A space then makes 1024, still a
  // key; one more "a" and the space make 1025, a miss. With "aa" there are 1025 bytes before any
  // space, so the miss is answered in that block, and the "2" in "2abc" and in "a12" is skipped as
  // part of the reading. A completion that is too long adds nothing to total.
  const std::string a511(511, 'a'), a512(512, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::string replies;
    uint32_t total;
  };
  // The replies to each block, each followed by "|".
  const std::vector<Case> cases = {
      {"1024 bytes with the space are a key",
       {"1" + a511, a512, " 2"},
       "||4\n" + kExpectedVersionReply + "|",
       1},
      {"1025 bytes with the space are a miss",
       {"1" + a511, a512, "a 2"},
       "||4\n" + kExpectedVersionReply + "|",
       1},
      {"the miss is answered at once and the reading skipped up to its space",
       {"1" + a511, a512, "aa", "2abc", "a12 2"},
       "||4\n||" + kExpectedVersionReply + "|",
       1},
      {"a completion too long is a miss too",
       {"4" + a511, a512, "aa", "2 2"},
       "||4\n|" + kExpectedVersionReply + "|",
       0},
      {"the next reading is answered", {"1" + a511, a512, "a 1abc "}, "||4\n1/A1/A2/\n|", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryCounters counted;
    context.counters = &counted;
    std::string replies;
    for (const std::string& block : c.blocks) {
      ClientAction result = ClientAction::kStopServer;
      replies += Exchange(block, &result) + "|";
      EXPECT_EQ(result, ClientAction::kKeep);
    }
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(counted.total.load(), c.total);
  }
}

TEST_F(ProtocolTest, EndAndStopBytes) {
  struct Case {
    const char* name;
    bool loopbackPeer;
    std::string block;
    ClientAction result;
    std::string reply;
  };
  // In "20 2" and "2K2" only the first "2" is answered, since handling ends at the 0 or K. A K
  // from a peer that is not loopback is passed over, and the "2" after it still gets its reply.
  const std::vector<Case> cases = {
      {"0 in mid-block closes and drops the rest", true, "20 2", ClientAction::kClose,
       kExpectedVersionReply},
      {"K from loopback stops", true, "2K2", ClientAction::kStopServer, kExpectedVersionReply},
      {"K from another peer is skipped", false, "K2", ClientAction::kKeep, kExpectedVersionReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client.loopbackPeer = c.loopbackPeer;
    client.closing = false;
    ClientAction result = ClientAction::kKeep;
    // The cases share one client, so the closing mark and the input range are reset. Otherwise
    // bytes after a 0 or K could be taken for the next case's commands.
    client.inputStart = client.inputEnd = 0;
    EXPECT_EQ(Exchange(c.block, &result), c.reply);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(ProtocolTest, PeerClosingEndsTheConnection) {
  SendAll(peer.Get(), "1ab");
  EXPECT_EQ(HandleClientData(&client, context), ClientAction::kKeep);
  // Ends only the peer's sending direction. The server reads the end of input and closes, although
  // the reading "ab" has not had its space.
  shutdown(peer.Get(), SHUT_WR);
  EXPECT_EQ(HandleClientData(&client, context), ClientAction::kClose);
}

// An empty non-blocking socket makes the read fail for now, which must not be taken for the end of
// input.
TEST_F(ProtocolTest, NothingToReadKeepsTheConnection) {
  EXPECT_EQ(HandleClientData(&client, context), ClientAction::kKeep);
}

TEST_F(ProtocolTest, RepliesOfOneBlockGoToTheSocketInOneSend) {
  ResetClientSendCalls();
  EXPECT_EQ(Exchange("1abc 1hello 21nothing "), "1/A1/A2/\n1/H/\n" + kExpectedVersionReply + "4\n");
  EXPECT_EQ(ClientSendCalls(), 1);
  // A newline gives no reply, so there must be no send either and the count stays at 1.
  Exchange("\n");
  EXPECT_EQ(ClientSendCalls(), 1);
}

// A client that sends without reading makes the server stop interpreting its commands, within
// the block if need be, while its output is at the limit: the buffer stays small, and once the
// client reads, every reply arrives in order.
TEST_F(ProtocolTest, ClientThatDoesNotReadHoldsASmallBufferAndLosesNothing) {
  constexpr std::size_t kSmallBuffer = 64 * 1024;
  int small = 4096;
  setsockopt(client.socket.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // Every byte is a whole request with a 36-byte reply, so output grows far faster than input and
  // soon exceeds what the small socket buffer takes.
  const std::string block(kReceiveBlockSize, '2');
  std::size_t blocks = 0;
  // 64 KiB of replies is about 4 blocks of version requests; stop well after that.
  while (NextTurn(client) == ClientTurn::kReceive && blocks < 1000) {
    SendAll(peer.Get(), block);
    ASSERT_EQ(HandleClientData(&client, context), ClientAction::kKeep);
    ++blocks;
  }
  EXPECT_EQ(NextTurn(client), ClientTurn::kHold);
  EXPECT_LE(client.output.capacity, kSmallBuffer);
  std::string received;
  for (int round = 0; round < 100000 && (PendingBytes(client.output) > 0 || HasUnreadInput(client));
       ++round) {
    received += ReceiveAvailable(peer.Get());
    ASSERT_TRUE(FlushClientOutput(&client));
    // Flushing makes room, and only then is the input held back interpreted. The peer sends
    // nothing more here, so the loop ends once both the output and the unread input are used up.
    if (NextTurn(client) == ClientTurn::kInterpret) {
      ASSERT_EQ(HandleClientData(&client, context), ClientAction::kKeep);
    }
    ASSERT_LE(client.output.capacity, kSmallBuffer);
  }
  received += ReceiveAvailable(peer.Get());
  EXPECT_EQ(NextTurn(client), ClientTurn::kReceive);
  // One reply for each byte sent: a lost or repeated command would change the total size.
  ASSERT_EQ(received.size(), blocks * block.size() * kExpectedVersionReply.size());
  for (std::size_t at = 0; at < received.size(); at += kExpectedVersionReply.size()) {
    ASSERT_EQ(received.compare(at, kExpectedVersionReply.size(), kExpectedVersionReply), 0)
        << "at " << at;
  }
}

TEST_F(ProtocolTest, FailedConnectionIsReportedBySend) {
  // Handing over the block directly leaves out the send that HandleClientData makes, so the reply
  // is still pending when the peer goes away and the flush has something to fail on.
  EXPECT_EQ(HandleClientBlock(&client, "2", 1, context), ClientAction::kKeep);
  peer.Reset();
  EXPECT_FALSE(FlushClientOutput(&client));
}

}  // namespace

}  // namespace kanadamari

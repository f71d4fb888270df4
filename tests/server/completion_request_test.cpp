/*
 * Checks completion requests, a "4" with a prefix and a space, by calling HandleClientData on one
 * end of a socket pair, with no server loop or second thread. SetUp writes two dictionaries that
 * share readings; a test picks which to serve, and in what order, with Use, passes request bytes
 * through Exchange and compares the answer with what Reply builds. Client, store and counters last
 * for a whole test, so each case must end with its request complete or its bytes would run into
 * the next case.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "server/client.h"
#include "server/client_io.h"
#include "server/protocol.h"
#include "server/query_stats.h"
#include "tests/server/test_support.h"
#include "tests/support/version_reply.h"

namespace kanadamari {

namespace {

// EUC-JP readings, spelled out so the fixtures need no conversion.
const std::string kKan = "\xa4\xab\xa4\xf3";              // かん
const std::string kKanji = kKan + "\xa4\xb8";             // かんじ
const std::string kKanjiki = kKanji + "\xa4\xad";         // かんじき
const std::string kKanjou = kKanji + "\xa4\xe7\xa4\xa6";  // かんじょう

// Zero padding makes number order equal byte order and lets the prefix m09 match just m090 to
// m099. The buffer fits numbers up to 999: "m", three digits and the terminator.
std::string Numbered(int i) {
  char reading[8];
  std::snprintf(reading, sizeof reading, "m%03d", i);
  return reading;
}

// 100 readings m000 to m099, then three kana readings.
std::string DictionaryA() {
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (int i = 0; i < 100; ++i) text += Numbered(i) + " /M/\n";
  return text + kKan + " /A/\n" + kKanji + " /A/\n" + kKanjiki + " /A/\n";
}

// Shares m050 and かんじ with DictionaryA and adds かんじょう, so serving both shows the merge order and
// the removal of duplicates.
std::string DictionaryB() {
  return ";; okuri-ari entries.\n;; okuri-nasi entries.\nm050 /M/\n" + kKanji + " /B/\n" + kKanjou +
         " /B/\n";
}

// No readings means a miss, "4\n"; the single reading m050 gives "1/m050/\n".
std::string Reply(const std::vector<std::string>& readings) {
  if (readings.empty()) return "4\n";
  std::string reply = "1/";
  for (const std::string& r : readings) reply += r + "/";
  return reply + "\n";
}

// Numbered readings from `from` up to, not including, `to`, after `before`.
std::vector<std::string> Numbered(std::vector<std::string> before, int from, int to) {
  for (int i = from; i < to; ++i) before.push_back(Numbered(i));
  return before;
}

class CompletionRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    paths["A"] = dir.Write("A.jisyo", DictionaryA());
    paths["B"] = dir.Write("B.jisyo", DictionaryB());
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    client.socket.Reset(ends[0]);
    peer.Reset(ends[1]);
    // Only the server's end is non-blocking: a read that finds no more bytes must return, or it
    // would hang the one thread that also sends.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  }

  // Names must be keys that SetUp stored, as operator[] would add an empty path for an unknown
  // one.
  void Use(const std::vector<std::string>& names) {
    std::vector<std::string> list;
    for (const std::string& name : names) list.push_back(paths[name]);
    UseDictionaries(&store, list);
  }

  // Sends each block in turn, letting the server handle it; returns all reply bytes.
  std::string Exchange(const std::vector<std::string>& blocks) {
    std::string reply;
    for (const std::string& block : blocks) {
      SendAll(peer.Get(), block);
      // Handling each block before the next is sent keeps them separate receives, which the
      // split-request cases depend on.
      EXPECT_EQ(HandleClientData(&client, context), ClientAction::kKeep);
      reply += ReceiveAvailable(peer.Get());
    }
    return reply;
  }

  TempDir dir;
  DictionaryStore store;
  std::map<std::string, std::string> paths;
  Client client;
  UniqueFd peer;
  QueryCounters counters;
  RequestContext context{nullptr, &counters, nullptr, &store};
};

TEST_F(CompletionRequestTest, RepliesWithTheReadingsThatBeginWithThePrefix) {
  const std::string a511(511, 'a'), a512(512, 'a');
  struct Case {
    const char* name;
    std::vector<std::string> dictionaries;
    std::vector<std::string> blocks;
    std::string reply;
  };
  // The split case cuts the second kana between its two bytes. In the last case the third block
  // brings the key to 511 + 512 + 2 = 1025 letters; the first "2" after it still belongs to the
  // skipped key, so just one version reply follows the miss.
  const std::vector<Case> cases = {
      {"none", {"A", "B"}, {"4zzz "}, "4\n"},
      {"one, from the second dictionary",
       {"A", "B"},
       {"4" + kKanjou.substr(0, 8) + " "},
       Reply({kKanjou})},
      {"the prefix itself is not offered", {"A", "B"}, {"4" + kKanjiki + " "}, "4\n"},
      {"list order, file order, the duplicate once",
       {"A", "B"},
       {"4" + kKan + " "},
       Reply({kKanji, kKanjiki, kKanjou})},
      {"the other list order", {"B", "A"}, {"4" + kKan + " "}, Reply({kKanji, kKanjou, kKanjiki})},
      {"more than 64: the first 64", {"A"}, {"4m "}, Reply(Numbered({}, 0, 64))},
      // B's m050 comes first, so A gives the 63 others it begins with that are left room for.
      {"64 in all across dictionaries",
       {"B", "A"},
       {"4m0 "},
       Reply(Numbered(Numbered({"m050"}, 0, 50), 51, 64))},
      {"split over two receives",
       {"A", "B"},
       {"4" + kKan.substr(0, 3), kKan.substr(3) + "\xa4\xb8 "},
       Reply({kKanjiki, kKanjou})},
      {"followed by other requests in the block",
       {"A"},
       {"4m09 2\n4" + kKanji + " "},
       Reply(Numbered({}, 90, 100)) + kExpectedVersionReply + Reply({kKanjiki})},
      {"empty list", {}, {"4" + kKan + " "}, "4\n"},
      {"a 1024-byte key is read", {"A"}, {"4" + a511, a512, " 2"}, "4\n" + kExpectedVersionReply},
      {"a 1025-byte key is a miss, skipped up to its space",
       {"A"},
       {"4" + a511, a512, "aa", "a2 2"},
       "4\n" + kExpectedVersionReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.dictionaries);
    EXPECT_EQ(Exchange(c.blocks), c.reply);
  }
  // The counters ran through all the cases, so zero shows that neither completions nor version
  // requests are counted.
  EXPECT_EQ(counters.total.load(), 0u);
  EXPECT_EQ(counters.found.load(), 0u);
}

TEST_F(CompletionRequestTest, ConversionsBesideCompletionsAreCountedAlone) {
  Use({"A"});
  EXPECT_EQ(Exchange({"4" + kKanji + " 1" + kKanjiki + " 4zzz 1zzz "}),
            Reply({kKanjiki}) + "1/A/\n4\n4\n");
  // Of the four requests only the two starting with "1" count, and of those only かんじき is found.
  EXPECT_EQ(counters.total.load(), 2u);
  EXPECT_EQ(counters.found.load(), 1u);
}

TEST_F(CompletionRequestTest, DictionariesNotOpenedCompleteNothing) {
  DictionaryStore unopened;
  // With these same files opened, the prefix かん would match かんじ, so the miss comes from the false
  // argument.
  unopened.Reload({paths["A"], paths["B"]}, false);
  context.store = &unopened;
  EXPECT_EQ(Exchange({"4" + kKan + " "}), "4\n");
}

}  // namespace

}  // namespace kanadamari

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_converter.h"
#include "server/client.h"
#include "server/protocol.h"
#include "server/query_stats.h"
#include "tests/server/server_fixture.h"
#include "tests/server/test_support.h"
#include "tests/support/euc_text.h"

namespace kanadamari {

namespace {

constexpr TextEncoding kEuc = TextEncoding::kEuc;
constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;

// A UTF-8 dictionary whose candidates are partly emoji, and an EUC one without a coding tag.
const std::string kEmojiDictionary =
    ";; -*- coding: utf-8 -*-\n;; okuri-ari entries.\n;; okuri-nasi entries.\n"
    "demon /😈/👿/\nかな /仮名/🔤/\nかんじ /漢字/😀/\n";
const std::string kEucDictionary = EucJis2004(
    ";; okuri-ari entries.\nかk /書/\n;; okuri-nasi entries.\n"
    "demon /デーモン/\nかき /柿/\nかんじ /感じ/\nゔぁ /ゔぁ/\n");

// The request and reply written in UTF-8, as sent and received in `encoding`.
std::string In(TextEncoding encoding, const std::string& utf8) {
  return encoding == kEuc ? EucJis2004(utf8) : utf8;
}

class ClientEncodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emoji = dir.Write("SKK-JISYO.emoji", kEmojiDictionary);
    euc = dir.Write("SKK-JISYO.L", kEucDictionary);
    UseDictionaries(&store, {emoji, euc});
  }

  // Hands `request` to a client (of `client` encoding so far) and returns what it is answered.
  std::string Answer(Client* client, const std::string& request) {
    HandleClientBlock(client, request.data(), request.size(), context);
    std::string reply(PendingData(client->output), PendingBytes(client->output));
    ConsumeOutput(&client->output, reply.size());
    return reply;
  }
  std::string AnswerFresh(TextEncoding encoding, const std::string& request) {
    Client client;
    client.encoding = encoding;
    return Answer(&client, request);
  }

  TempDir dir;
  DictionaryStore store;
  std::string emoji, euc;
  TextConverter converter;
  QueryCounters counters;
  RequestContext context{nullptr, &counters, &converter, &store};
};

TEST_F(ClientEncodingTest, EveryReplyIsInTheClientsEncoding) {
  struct Case {
    const char* what;
    TextEncoding client;
    std::string request;  // UTF-8, sent in the client's encoding
    std::string reply;    // UTF-8, expected in the client's encoding
  } cases[] = {
      {"emoji an EUC client cannot hold are left out", kEuc, "1demon ", "1/デーモン/\n"},
      {"a UTF-8 client gets both dictionaries", kUtf8, "1demon ", "1/😈/👿/デーモン/\n"},
      {"kana reading, EUC client", kEuc, "1かんじ ", "1/漢字/感じ/\n"},
      {"kana reading, UTF-8 client", kUtf8, "1かんじ ", "1/漢字/😀/感じ/\n"},
      {"vu round-trips", kUtf8, "1ゔぁ ", "1/ゔぁ/\n"},
      {"okuri-ari in the EUC dictionary", kUtf8, "1かk ", "1/書/\n"},
      {"a miss", kUtf8, "1😀 ", "4\n"},
      {"completion across both, duplicates removed", kEuc, "4か ", "1/かな/かんじ/かき/\n"},
      {"completion, UTF-8 client", kUtf8, "4か ", "1/かな/かんじ/かき/\n"},
      {"completion of Latin letters", kUtf8, "4dem ", "1/demon/\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerFresh(c.client, In(c.client, c.request)), In(c.client, c.reply)) << c.what;
  }
}

TEST_F(ClientEncodingTest, AnEntryWithNoCandidateLeftAnswersNothing) {
  UseDictionaries(&store, {emoji});
  EXPECT_EQ(AnswerFresh(kEuc, "1demon "), "4\n");
  EXPECT_EQ(counters.total.load(), 1u);
  EXPECT_EQ(counters.found.load(), 0u);
}

TEST_F(ClientEncodingTest, TheConnectionFollowsItsClientsReadings) {
  Client client;  // a new connection starts in EUC
  struct Step {
    std::string request;  // UTF-8
    TextEncoding sentIn;
    TextEncoding after;
    std::string reply;  // UTF-8, expected in `after`
  } steps[] = {
      {"1demon ", kEuc, kEuc, "1/デーモン/\n"},
      {"1かんじ ", kUtf8, kUtf8, "1/漢字/😀/感じ/\n"},  // can only be UTF-8
      {"1demon ", kUtf8, kUtf8, "1/😈/👿/デーモン/\n"},  // ASCII keeps it
      {"1かんじ ", kEuc, kEuc, "1/漢字/感じ/\n"},      // can only be EUC
      {"4dem ", kEuc, kEuc, "1/demon/\n"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(Answer(&client, In(s.sentIn, s.request)), In(s.after, s.reply)) << s.request;
    EXPECT_EQ(client.encoding, s.after) << s.request;
  }
}

// A server started with UTF-8 as the default answers an ASCII reading on a fresh connection in
// UTF-8; by default, in EUC.
class ClientEncodingServerTest : public LoopbackServerTest {};

TEST_F(ClientEncodingServerTest, AnAsciiReadingOnAFreshConnectionUsesTheDefault) {
  UseDictionaries(&store, {dir.Write("SKK-JISYO.emoji", kEmojiDictionary),
                           dir.Write("SKK-JISYO.L", kEucDictionary)});
  for (TextEncoding encoding : {kEuc, kUtf8}) {
    options.clientEncoding = encoding;
    options.threads = 2;
    options.placement = PlaceOnFewestClients;  // connections handed to the second loop too
    uint16_t port = Start();
    ASSERT_NE(port, 0);
    std::string expected = encoding == kUtf8 ? "1/😈/👿/デーモン/\n" : EucJis2004("1/デーモン/\n");
    for (int connection = 0; connection < 3; ++connection) {
      UniqueFd fd = ConnectLoopback(port);
      SendAll(fd.Get(), "1demon ");
      EXPECT_EQ(ReceiveExactly(fd.Get(), expected.size()), expected) << EncodingName(encoding);
    }
    server.Stop();
    ASSERT_TRUE(WaitUntilStopped());
  }
}

}  // namespace

}  // namespace kanadamari

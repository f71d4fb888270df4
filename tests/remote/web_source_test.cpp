#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include "remote/remote_opener.h"
#include "remote/web_query.h"
#include "remote/web_reply.h"
#include "tests/remote/fake_web_server.h"
#include "tests/server/server_fixture.h"
#include "tests/support/euc_text.h"

namespace kanadamari {

namespace {

TEST(WebReplyTest, ReplyGivesTheCandidatesOfItsOneSegment) {
  struct Case {
    const char* body;
    bool parsed;
    const char* slots;
  };
  const Case cases[] = {
      {R"([["かんじ",["漢字","感じ","幹事"]]])", true, "/漢字/感じ/幹事"},
      {R"([["かんじ",[]]])", true, ""},
      {R"([["a",["x/y","","p;q","ok","t\tab"]]])", true, "/ok"},  // none that breaks an entry
      {R"([["a",["b"]],["c",["d"]]])", false, ""},                // several segments
      {R"([["a",[1]]])", false, ""},
      {R"([["a",["b",1]]])", false, ""},
      {R"({"a":["b"]})", false, ""},
      {R"([["a",["b"])", false, ""},
      {"", false, ""},
      {"[[\"a\",[\"\xff\"]]]", false, ""},  // no UTF-8
  };
  for (const Case& c : cases) {
    std::string slots = "stale";
    EXPECT_EQ(ParseWebReply(c.body, &slots), c.parsed) << c.body;
    EXPECT_EQ(slots, c.slots) << c.body;
  }
}

TEST(WebQueryTest, OnlyKanaReadingsGoOutPercentEncodedAsOneSegment) {
  struct Case {
    const char* reading;
    bool sent;
  };
  const Case cases[] = {
      {"かんじ", true}, {"ウェブ", true}, {"らーめん", true}, {"おくr", false}, {"abc", false},
      {"あ>", false},   {">あ", false},   {"漢字", false},    {"", false},      {"か・", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWebReading(c.reading), c.sent) << c.reading;
  EXPECT_EQ(WebQueryUrl("https://example.org/t?text=", "かん"),
            "https://example.org/t?text=%E3%81%8B%E3%82%93,");
}

TEST(WebCacheTest, AnswersOutliveTheProcessInAPrivateFileForThirtyDays) {
  TempDir dir;
  std::string path = dir.path() + "/cache/kanadamari/web-cache";
  const int64_t now = 1'800'000'000;
  {
    WebCache cache(path, now);
    cache.Keep("S", "かんじ", "/漢字", now);
    cache.Keep("S", "なし", "", now);
    cache.Keep("T", "かんじ", "/幹事", now);
  }
  struct stat written {};
  ASSERT_EQ(stat(path.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 0777, 0600u);
  WebCache again(path, now + 10);
  std::string slots;
  EXPECT_TRUE(again.Find("S", "かんじ", now + 10, &slots));
  EXPECT_EQ(slots, "/漢字");
  EXPECT_TRUE(again.Find("S", "なし", now + 10, &slots));
  EXPECT_EQ(slots, "");
  EXPECT_TRUE(again.Find("T", "かんじ", now + 10, &slots));
  EXPECT_EQ(slots, "/幹事");
  EXPECT_FALSE(again.Find("S", "かんじ", now + WebCache::kLifetimeSeconds, &slots));
  EXPECT_FALSE(WebCache(path, now + WebCache::kLifetimeSeconds).Find("T", "かんじ", now, &slots));
}

TEST(WebCacheTest, TheLeastRecentlyUsedAnswerMakesRoom) {
  WebCache cache("", 0);
  cache.Keep("S", "first", "/1", 0);
  cache.Keep("S", "second", "/2", 0);
  std::string slots;
  ASSERT_TRUE(cache.Find("S", "first", 0, &slots));
  for (std::size_t i = 1; i < WebCache::kCapacity; ++i) {
    cache.Keep("S", "r" + std::to_string(i), "/x", 0);
  }
  EXPECT_TRUE(cache.Find("S", "first", 0, &slots));
  EXPECT_FALSE(cache.Find("S", "second", 0, &slots));
}

const std::map<std::string, std::vector<std::string>> kWebReplies = {
    {"うぇぶ", {"ウェブ", "webu"}},
    {"かんじ", {"幹事", "漢字"}},
};

class WebSourceTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    LoopbackServerTest::SetUp();
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      unsetenv(name);
    }
    local = dir.Write("local.jisyo", EucJis2004(";; okuri-ari entries.\n"
                                                "おくr /送/\n"
                                                ";; okuri-nasi entries.\n"
                                                "abc /A1/\n"
                                                "かんじ /漢字/\n"));
    cachePath = dir.path() + "/cache/kanadamari/web-cache";
    options.threads = 1;
    options.remoteTimeoutMs = 2000;
  }

  // Serves `entries`, web ones with a cache read from the cache file, and returns a client.
  UniqueFd Serve(const std::vector<std::string>& entries, bool always = false) {
    server.Stop();  // before the list it answers from goes
    web.reset();    // its cache writes what it kept, as a program's does when it ends
    RemoteOptions remote;
    remote.skips = {200'000'000, 800'000'000};
    remote.web.always = always;
    remote.web.cache = std::make_shared<WebCache>(cachePath, time(nullptr));
    web.emplace([remote](const std::string& path, OpenError* error) {
      return OpenAnySource(path, error, remote);
    });
    options.store = &*web;
    web->Reload(entries);
    uint16_t port = Start();
    EXPECT_NE(port, 0);
    return ConnectLoopback(port);
  }

  static std::string Euc(const std::string& utf8) { return EucJis2004(utf8); }

  std::string local;
  std::string cachePath;
  std::optional<DictionaryStore> web;
};

// The web is asked for a kana reading no entry above has, once (the cache, also across a
// restart through its file), and its UTF-8 answer reaches an EUC client in EUC.
TEST_F(WebSourceTest, WebIsAskedOnceForWhatNothingAboveHas) {
  FakeWebServer service(kWebReplies);
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {"1" + Euc("かんじ") + " ", "1/" + Euc("漢字") + "/\n"},  // found above: not asked
      {"1" + Euc("うぇぶ") + " ", "1/" + Euc("ウェブ") + "/webu/\n"},
      {"1" + Euc("うぇぶ") + " ", "1/" + Euc("ウェブ") + "/webu/\n"},  // from the cache
      {"1" + Euc("おくr") + " ", "1/" + Euc("送") + "/\n"},
      {"1" + Euc("おくs") + " ", "4\n"},  // okuri-ari: never sent
      {"1xyz ", "4\n"},                   // an abbreviation: never sent
      {"4" + Euc("う") + " ", "4\n"},     // a completion: never sent
  };
  for (int run = 0; run < 2; ++run) {
    UniqueFd client = Serve({local, service.Entry("/ok")});
    for (const Case& c : cases) EXPECT_EQ(AskLine(client.Get(), c.request), c.reply) << c.request;
  }
  std::vector<std::string> sent = {"うぇぶ,"};
  EXPECT_EQ(service.Received(), sent);
  QueryStatsSnapshot stats = server.QueryStats();
  EXPECT_EQ(stats.remoteAsked, 1u);
  EXPECT_EQ(stats.remoteAnswered, 1u);
}

TEST_F(WebSourceTest, WebAlwaysIsAskedBesideWhatIsFoundAbove) {
  FakeWebServer service(kWebReplies);
  UniqueFd client = Serve({local, service.Entry("/ok")}, /*always=*/true);
  EXPECT_EQ(AskLine(client.Get(), "1" + Euc("かんじ") + " "),
            "1/" + Euc("漢字") + "/" + Euc("幹事") + "/\n");
  EXPECT_EQ(AskLine(client.Get(), "1" + Euc("おくs") + " "), "4\n");
  std::vector<std::string> sent = {"かんじ,"};
  EXPECT_EQ(service.Received(), sent);
}

// A web entry first is asked for every kana reading, and merges with the entries below it.
TEST_F(WebSourceTest, WebAnswerMergesWithTheEntriesBelowIt) {
  FakeWebServer service(kWebReplies);
  UniqueFd client = Serve({service.Entry("/ok"), local});
  EXPECT_EQ(AskLine(client.Get(), "1" + Euc("かんじ") + " "),
            "1/" + Euc("幹事") + "/" + Euc("漢字") + "/\n");
  EXPECT_EQ(AskLine(client.Get(), "1abc "), "1/A1/\n");
}

// A reply that is no answer counts as nothing found: the entries below still answer, and
// nothing is kept, so the service is asked again.
TEST_F(WebSourceTest, ReplyThatIsNoAnswerCountsAsNothingFound) {
  FakeWebServer service(kWebReplies);
  std::string reading = "1" + Euc("うぇぶ") + " ";
  for (const char* path : {"/badjson", "/error", "/loop", "/huge"}) {
    SCOPED_TRACE(path);
    UniqueFd client = Serve({service.Entry(path), local});
    EXPECT_EQ(AskLine(client.Get(), reading), "4\n");
    EXPECT_EQ(AskLine(client.Get(), reading), "4\n");
    EXPECT_EQ(AskLine(client.Get(), "1abc "), "1/A1/\n");
  }
  EXPECT_EQ(server.QueryStats().remoteTimedOut, 0u);
}

// Sixteen clients asking a slow service are answered side by side: one after another, they
// would be past the timeout and answered with nothing.
TEST_F(WebSourceTest, ClientsWaitingOnASlowServiceWaitSideBySide) {
  options.remoteTimeoutMs = 1500;
  FakeWebServer service(kWebReplies, std::chrono::milliseconds(300));
  UniqueFd first = Serve({local, service.Entry("/ok")});
  const char* readings[] = {"あ", "い", "う", "え", "お", "か", "き", "く",
                            "け", "こ", "さ", "し", "す", "せ", "そ", "た"};
  std::vector<UniqueFd> clients;
  clients.push_back(std::move(first));
  while (clients.size() < 16) clients.push_back(ConnectLoopback(server.BoundPort()));
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SendAll(clients[i].Get(), "1" + Euc(readings[i]) + " ");
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(ReceiveExactly(clients[i].Get(), 5), "1/W/\n") << readings[i];
  }
  EXPECT_EQ(service.Received().size(), 16u);
  EXPECT_EQ(server.QueryStats().remoteTimedOut, 0u);
}

TEST_F(WebSourceTest, SilentServiceIsSkippedAfterOneBoundedWait) {
  options.remoteTimeoutMs = 200;
  FakeWebServer service(kWebReplies, std::chrono::milliseconds(1000));
  UniqueFd client = Serve({service.Entry("/ok"), local});
  EXPECT_EQ(AskLine(client.Get(), "1" + Euc("うぇぶ") + " "), "4\n");
  EXPECT_EQ(AskLine(client.Get(), "1" + Euc("かな") + " "), "4\n");  // skipped: not sent
  EXPECT_EQ(service.Received().size(), 1u);
  EXPECT_EQ(server.QueryStats().remoteTimedOut, 1u);
}

}  // namespace

}  // namespace kanadamari

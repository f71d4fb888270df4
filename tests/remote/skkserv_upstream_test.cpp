/*
 * Runs the server against upstream SKK servers and checks what a client receives when they answer,
 * fail, recover or are slow. Each test sets up an upstream, passes its entry to the fixture's
 * Serve, which loads the list and starts the server, and then talks to the server as a client
 * would. Most upstreams are fakes whose replies the test knows; the last test starts a real server
 * process if one is installed. Timeouts and skip times are short, so failures show within a test's
 * run.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "remote/skkserv_source.h"
#include "tests/remote/fake_skk_server.h"
#include "tests/server/server_fixture.h"
#include "tests/support/euc_text.h"
#include "tests/support/free_port.h"

// POSIX leaves this declaration to the program; it lets a spawned process inherit the test's
// environment.
extern char** environ;

namespace kanadamari {

namespace {

using Behaviour = FakeSkkServer::Behaviour;

// Remote entries skipped for 200 ms after a failure, so a test sees one come back.
std::shared_ptr<const Source> OpenWithShortSkips(const std::string& text, OpenError* error) {
  if (text.starts_with("skkserv://")) {
    // The first value is the 200 ms in nanoseconds.
    return OpenSkkservSource(text, error, RemoteSkips{200'000'000, 800'000'000});
  }
  return OpenSource(text, error);
}

// Keys end in a space because the fake server looks up requests with theirs. A2 and abc are also
// found locally, so merging has duplicates to drop, and abd stands before abc so that the
// upstream's own order shows.
const std::map<std::string, std::string> kUpstreamReplies = {
    {"1abc ", "1/A2/U1/\n"},
    {"1only ", "1/U9/\n"},
    {"1slow ", "1/S/\n"},
    {"4ab ", "1/abd/abc/\n"},
};

// What was counted between `before` and `now`: each case restarts the fixture's server, whose
// counts go on from the cases before it.
QueryStatsSnapshot CountedSince(const QueryStatsSnapshot& before, const QueryStatsSnapshot& now) {
  // The values are positional and must follow the order of the snapshot's fields.
  return {now.total - before.total, now.found - before.found, now.remoteAsked - before.remoteAsked,
          now.remoteAnswered - before.remoteAnswered, now.remoteTimedOut - before.remoteTimedOut};
}

bool AnyLogContains(const std::string& part) {
  for (const std::string& line : RecordedDiagnostics()) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

class SkkservUpstreamTest : public LoopbackServerTest {
 protected:
  void SetUp() override {
    LoopbackServerTest::SetUp();
    local = dir.Write("local.jisyo", kFixtureDictionary);
    // The server answers from this store, so a test changes the served list by reloading it.
    options.store = &remote;
    options.threads = 1;
  }

  // Serves `entries` and returns a client connected to the server.
  UniqueFd Serve(const std::vector<std::string>& entries) {
    // The list is loaded before the server starts, so the first request already meets it.
    remote.Reload(entries);
    uint16_t port = Start();
    // An ASSERT returns without a value, which a function returning a descriptor cannot do.
    EXPECT_NE(port, 0);
    return ConnectLoopback(port);
  }

  std::string local;
  DictionaryStore remote{OpenWithShortSkips};
};

TEST_F(SkkservUpstreamTest, UpstreamCandidatesJoinTheReplyAtItsPlaceInTheList) {
  FakeSkkServer upstream(kUpstreamReplies, Behaviour::kAnswer);
  std::string upstreamEntry = SkkservEntry(upstream.Port());
  struct Case {
    bool upstreamFirst;
    const char* request;
    const char* reply;
  };
  // A candidate keeps its first place and later copies are dropped. Local A1, A2 followed by
  // upstream A2, U1 gives A1/A2/U1; the other way round it gives A2/U1/A1.
  const Case cases[] = {
      {false, "1abc ", "1/A1/A2/U1/\n"}, {true, "1abc ", "1/A2/U1/A1/\n"},
      {false, "1only ", "1/U9/\n"},      {false, "1none ", "4\n"},
      {false, "4ab ", "1/abc/abd/\n"},   {true, "4ab ", "1/abd/abc/\n"},
  };
  for (bool upstreamFirst : {false, true}) {
    UniqueFd client = Serve(upstreamFirst ? std::vector<std::string>{upstreamEntry, local}
                                          : std::vector<std::string>{local, upstreamEntry});
    for (const Case& c : cases) {
      if (c.upstreamFirst != upstreamFirst) continue;
      EXPECT_EQ(AskLine(client.Get(), c.request), c.reply) << c.request << upstreamFirst;
    }
  }
  QueryStatsSnapshot stats = server.QueryStats();
  // Four cases run with the local file first and two with the upstream first, and each asks the
  // upstream once. The "4\n" for "1none " counts as an answer too.
  EXPECT_EQ(stats.remoteAsked, 6u);
  EXPECT_EQ(stats.remoteAnswered, 6u);
  EXPECT_EQ(stats.remoteTimedOut, 0u);
}

// A silent, refusing or closing upstream costs the first request one bounded wait; the local
// candidates answer it, and the next request does not ask the upstream while it is down.
TEST_F(SkkservUpstreamTest, FailingUpstreamIsSkippedAfterOneBoundedWait) {
  options.remoteTimeoutMs = 200;
  struct Case {
    const char* name;
    std::optional<Behaviour> behaviour;  // nothing: nobody listens
    const char* logged;
    uint32_t timedOut;
  };
  const Case cases[] = {
      {"silent", Behaviour::kSilent, "did not answer in time", 1},
      {"refused", std::nullopt, "refused the connection", 0},
      {"closes mid-reply", Behaviour::kCloseMidReply, "closed the connection", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QueryStatsSnapshot before = server.QueryStats();
    // Built in place, since its mutex and thread keep it from being copied or moved. It lives for
    // one round, so each case has an upstream of its own.
    std::optional<FakeSkkServer> upstream;
    uint16_t port = FreeTcpPort();
    if (c.behaviour) port = upstream.emplace(kUpstreamReplies, *c.behaviour).Port();
    UniqueFd client = Serve({local, SkkservEntry(port)});
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AskLine(client.Get(), "1abc "), "1/A1/A2/\n");
    // Far above the 200 ms timeout, to leave room for a slow machine while still catching a wait
    // without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(AskLine(client.Get(), "1hello "), "1/H/\n");
    QueryStatsSnapshot stats = CountedSince(before, server.QueryStats());
    EXPECT_EQ(stats.remoteAsked, 1u);  // the second request skipped the upstream
    // The half reply of the closing upstream does not count as an answer.
    EXPECT_EQ(stats.remoteAnswered, 0u);
    EXPECT_EQ(stats.remoteTimedOut, c.timedOut);
    // Both requests are found, through the local file alone.
    EXPECT_EQ(DescribeQueryStats(stats),
              "requests 2, found 2; remote sources asked 1, answered 0, timed out " +
                  std::to_string(c.timedOut));
    EXPECT_TRUE(AnyLogContains(c.logged));
  }
}

TEST_F(SkkservUpstreamTest, UpstreamIsAskedAgainOnceItsSkipIsOverAndLoggedBack) {
  // Nobody listens on this port yet, so the first request is refused and starts the skip.
  uint16_t port = FreeTcpPort();
  UniqueFd client = Serve({local, SkkservEntry(port)});
  EXPECT_EQ(AskLine(client.Get(), "1abc "), "1/A1/A2/\n");
  FakeSkkServer upstream(kUpstreamReplies, Behaviour::kAnswer, port);
  ASSERT_EQ(upstream.Port(), port);
  // Longer than the 200 ms skip, so the next request may ask the upstream again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(AskLine(client.Get(), "1abc "), "1/A1/A2/U1/\n");
  EXPECT_TRUE(AnyLogContains("answers again"));
}

TEST_F(SkkservUpstreamTest, ReplyInPiecesIsGatheredWhole) {
  FakeSkkServer upstream(kUpstreamReplies, Behaviour::kInPieces);
  // With no local entry, the whole answer has to come from the upstream. The second request shows
  // that no bytes of the first reply are left over.
  UniqueFd client = Serve({SkkservEntry(upstream.Port())});
  EXPECT_EQ(AskLine(client.Get(), "1abc "), "1/A2/U1/\n");
  EXPECT_EQ(AskLine(client.Get(), "1only "), "1/U9/\n");
}

// A client's pipelined requests are answered in order while its first waits on a slow upstream,
// and another client's request that needs no upstream is answered meanwhile.
TEST_F(SkkservUpstreamTest, PipelinedRequestsStayInOrderAcrossASlowUpstream) {
  // Well above the 400 ms delay, so the slow reply is waited for and not given up.
  options.remoteTimeoutMs = 3000;
  FakeSkkServer upstream(kUpstreamReplies, Behaviour::kAnswer);
  upstream.Delay("1slow ", std::chrono::milliseconds(400));
  UniqueFd waiting = Serve({local, SkkservEntry(upstream.Port())});
  UniqueFd other = ConnectLoopback(server.BoundPort());
  // Three requests in one send; "2" asks for the version and takes no space.
  SendAll(waiting.Get(), "1slow 1abc 2");
  SendAll(other.Get(), "2");
  // This read comes first: once the other client has its reply, the check below shows that the
  // slow one is still pending.
  EXPECT_EQ(ReceiveExactly(other.Get(), kExpectedVersionReply.size()), kExpectedVersionReply);
  EXPECT_EQ(ReceiveAvailable(waiting.Get()), "");  // still waiting on the upstream
  std::string replies = "1/S/\n1/A1/A2/U1/\n" + kExpectedVersionReply;
  EXPECT_EQ(ReceiveExactly(waiting.Get(), replies.size()), replies);
  std::vector<std::string> sent = {"1slow ", "1abc "};
  // The version request is answered by the server itself and does not reach the upstream.
  EXPECT_EQ(upstream.Received(), sent);
}

TEST_F(SkkservUpstreamTest, Utf8UpstreamAnswersAnEucClientInEuc) {
  // The table is in UTF-8, so the key matches only if the server converts the client's EUC request
  // before sending it on. The candidates need the opposite conversion on their way back.
  FakeSkkServer upstream({{"1かんじ ", "1/漢字/感じ/\n"}}, Behaviour::kAnswer);
  UniqueFd client = Serve({local, SkkservEntry(upstream.Port(), "?encoding=utf-8")});
  EXPECT_EQ(AskLine(client.Get(), "1" + EucJis2004("かんじ") + " "),
            "1/" + EucJis2004("漢字") + "/" + EucJis2004("感じ") + "/\n");
}

// A running server process on a loopback port, ended by its PID.
class ServerProcess {
 public:
  // The pointers refer to the strings of `argv`, taken by value so that they are writable and live
  // until the spawn returns. The array must end in a null pointer, and its first element is used
  // as a path, without a search.
  explicit ServerProcess(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~ServerProcess() {
    // The guard matters: kill with -1 would signal every process the user may signal. Waiting
    // after the signal reaps the child.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // Waits, bounded, for the process to end by itself; true when it ended with status 0.
  bool Finished() {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its PID once it has ended.
    if (pid_ <= 0 || !Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
      return false;
    }
    // The child is reaped and its PID may be reused, so the destructor must not signal it. After a
    // wait that ran out, the PID stays and the destructor ends the process.
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// Waits, bounded, until something accepts connections on the loopback port.
bool Accepting(uint16_t port) {
  // Each probe is a real connection, closed again at once.
  return Eventually([port] { return ConnectLoopback(port).Valid(); }, 2000);
}

TEST_F(SkkservUpstreamTest, DebianSkkServerServesAsTheUpstream) {
  const char* yaskkserv = "/usr/sbin/yaskkserv_normal";
  const char* maker = "/usr/bin/yaskkserv_make_dictionary";
  // Both programs are needed: one builds the dictionary file that the other serves.
  if (access(yaskkserv, X_OK) != 0 || access(maker, X_OK) != 0) {
    GTEST_SKIP() << "yaskkserv is not installed";
  }
  std::string jisyo = dir.Write("upstream.jisyo", EucJis2004(";; okuri-ari entries.\n"
                                                             ";; okuri-nasi entries.\n"
                                                             "abc /U1/A1/\n"
                                                             "ゆうびん /郵便/\n"));
  std::string made = dir.path() + "/upstream.yaskkserv";
  ASSERT_TRUE(ServerProcess({maker, jisyo, made}).Finished());
  uint16_t port = FreeTcpPort();
  ServerProcess upstream({yaskkserv, "-f", "-a", "127.0.0.1", "-p", std::to_string(port), made});
  // Asking before the port is open would be refused and would start a skip, and the upstream's
  // candidates would be missing.
  ASSERT_TRUE(Accepting(port));
  UniqueFd client = Serve({local, SkkservEntry(port)});
  // The upstream's U1, A1 follow the local A1, A2; its A1 is a duplicate, so only U1 is added.
  EXPECT_EQ(AskLine(client.Get(), "1abc "), "1/A1/A2/U1/\n");
  EXPECT_EQ(AskLine(client.Get(), "1" + EucJis2004("ゆうびん") + " "),
            "1/" + EucJis2004("郵便") + "/\n");
  EXPECT_EQ(AskLine(client.Get(), "1none "), "4\n");
  EXPECT_EQ(AskLine(client.Get(), "4ab "), "1/abc/\n");
  EXPECT_EQ(server.QueryStats().remoteTimedOut, 0u);
}

}  // namespace

}  // namespace kanadamari

// Requests per second through HandleClientData: the peer writes one conversion request into a
// socket pair, the server handles it, the peer reads the reply. Run with one copy of
// SKK-JISYO.L in the list and with four (a hit then has four candidate texts to merge), with the
// dictionaries followed (the follower's thread watching them meanwhile) and not, and for a UTF-8
// client on the same EUC dictionary, whose readings and replies are converted.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_converter.h"
#include "dict/dictionary_store.h"
#include "dict/store_follower.h"
#include "server/client.h"
#include "server/client_io.h"
#include "server/protocol.h"
#include "server/query_stats.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

const char kLarge[] = "/usr/share/skk/SKK-JISYO.L";
constexpr int kMaxDictionaries = 4;
constexpr std::size_t kKeysPerKind = 4096;

struct Fixture {
  bool ready = false;
  std::unique_ptr<TempDir> dir;
  std::vector<std::string> copies;
  std::vector<std::string> hits;      // "1" + reading + " "
  std::vector<std::string> misses;    // the same readings with a suffix no entry has
  std::vector<std::string> utf8Hits;  // the hits in UTF-8

  DictionaryStore store;

  // The dictionaries are closed before their directory goes.
  ~Fixture() { store.Reload({}); }
};

Fixture g_fixture;

std::vector<std::string> SampleReadings(const std::string& text) {
  std::vector<std::string> readings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t space = line.find(' ');
    if (line.empty() || line[0] == ';' || space == std::string::npos) continue;
    readings.push_back(line.substr(0, space));
  }
  std::vector<std::string> sample;
  std::size_t step = readings.size() / kKeysPerKind + 1;
  for (std::size_t i = 0; i < readings.size(); i += step) sample.push_back(readings[i]);
  return sample;
}

void UseCopies(int count) {
  std::vector<std::string> texts(g_fixture.copies.begin(), g_fixture.copies.begin() + count);
  g_fixture.store.Reload(texts);
}

bool IsMiss(const std::string& reading) {
  SnapshotRef snapshot = g_fixture.store.Current();
  TextConverter converter;
  ClientCandidates found;
  return !snapshot->entries[0].source->Lookup(reading + " ", TextEncoding::kEuc, &converter,
                                              &found);
}

bool PrepareFixture() {
  if (g_fixture.ready) return true;
  std::string text = ReadWholeFile(kLarge);
  if (text.empty()) return false;
  g_fixture.dir = MakeTempDirOrNull();
  if (g_fixture.dir == nullptr) return false;
  for (int i = 0; i < kMaxDictionaries; ++i) {
    std::string copy = g_fixture.dir->path() + "/SKK-JISYO.L." + std::to_string(i);
    if (!WriteWholeFile(copy, text)) return false;
    g_fixture.copies.push_back(copy);
  }
  UseCopies(1);
  for (const std::string& reading : SampleReadings(text)) {
    g_fixture.hits.push_back("1" + reading + " ");
    std::string miss = reading + "\xa1\xa6";
    if (IsMiss(miss)) g_fixture.misses.push_back("1" + miss + " ");
  }
  TextConverter converter;
  for (const std::string& hit : g_fixture.hits) {
    std::string_view utf8;
    if (converter.Convert(TextEncoding::kEuc, TextEncoding::kUtf8, hit, &utf8)) {
      g_fixture.utf8Hits.emplace_back(utf8);
    }
  }
  g_fixture.ready = true;
  return true;
}

// A non-blocking server-side client and its peer, joined by a socket pair.
bool ConnectPair(Client* client, UniqueFd* peer) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  client->socket.Reset(ends[0]);
  peer->Reset(ends[1]);
  return fcntl(ends[0], F_SETFL, O_NONBLOCK) == 0;
}

// Round trips of `requests` from a client of `encoding`.
void RunRoundTrips(benchmark::State& state, const std::vector<std::string>& requests,
                   TextEncoding encoding) {
  Client client;
  client.encoding = encoding;
  UniqueFd peer;
  TextConverter converter;
  QueryCounters counters;
  const RequestContext context{nullptr, &counters, &converter, &g_fixture.store};
  if (!ConnectPair(&client, &peer)) {
    state.SkipWithError("socketpair failed");
    return;
  }
  char reply[65536];
  std::size_t next = 0;
  int64_t replyBytes = 0;
  for (auto _ : state) {
    const std::string& request = requests[next];
    next = next + 1 == requests.size() ? 0 : next + 1;
    if (write(peer.Get(), request.data(), request.size()) < 0) break;
    HandleClientData(&client, context);
    ssize_t got = read(peer.Get(), reply, sizeof reply);
    replyBytes += got > 0 ? got : 0;
    if (got <= 0 || reply[got - 1] != '\n') {
      state.SkipWithError("reply did not arrive whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(replyBytes);
}

void BM_HandleClientData(benchmark::State& state) {
  if (!PrepareFixture()) {
    state.SkipWithError("SKK-JISYO.L is not installed");
    return;
  }
  UseCopies(static_cast<int>(state.range(0)));
  std::unique_ptr<StoreFollower> follower;
  if (state.range(2) != 0) follower = std::make_unique<StoreFollower>(&g_fixture.store, nullptr);
  RunRoundTrips(state, state.range(1) != 0 ? g_fixture.hits : g_fixture.misses, TextEncoding::kEuc);
}

// Hits from a UTF-8 client on SKK-JISYO.L: each reading converted to EUC, each candidate back.
void BM_HandleClientDataUtf8Client(benchmark::State& state) {
  if (!PrepareFixture()) {
    state.SkipWithError("SKK-JISYO.L is not installed");
    return;
  }
  UseCopies(static_cast<int>(state.range(0)));
  RunRoundTrips(state, g_fixture.utf8Hits, TextEncoding::kUtf8);
}

// The same round trip without a lookup: what the sockets alone cost.
void BM_HandleClientDataVersionRequest(benchmark::State& state) {
  Client client;
  UniqueFd peer;
  QueryCounters counters;
  const RequestContext context{nullptr, &counters, nullptr, {}};
  if (!ConnectPair(&client, &peer)) {
    state.SkipWithError("socketpair failed");
    return;
  }
  char reply[64];
  for (auto _ : state) {
    if (write(peer.Get(), "2", 1) != 1) break;
    HandleClientData(&client, context);
    if (read(peer.Get(), reply, sizeof reply) != static_cast<ssize_t>(kVersionReplyLength)) {
      state.SkipWithError("reply did not arrive whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_HandleClientDataVersionRequest);

BENCHMARK(BM_HandleClientData)
    ->ArgNames({"dictionaries", "hit", "followed"})
    ->ArgsProduct({{1, kMaxDictionaries}, {1, 0}, {0, 1}});
BENCHMARK(BM_HandleClientDataUtf8Client)->ArgNames({"dictionaries"})->Args({1})->Args({4});

}  // namespace

}  // namespace kanadamari

BENCHMARK_MAIN();

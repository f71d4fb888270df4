// A conversion through another kanadamari on loopback as the upstream: the upstream serves a
// small dictionary; a connection loop whose list holds only "skkserv://127.0.0.1:PORT" answers a
// client over a socket pair, one request at a time. What a remote entry costs a request: the
// loop parks the client, the desk's connection carries the request, the loop resumes. And the
// local path beside a web entry that the reading never reaches.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "common/wake_channel.h"
#include "dict/dictionary_store.h"
#include "remote/remote_opener.h"
#include "server/connection_loop.h"
#include "server/server.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

constexpr char kDictionaryName[] = "SKK-JISYO.small";

// The small dictionary in a new temporary directory (its index is written beside it); null, with
// the benchmark skipped, when there is none.
std::unique_ptr<TempDir> WriteDictionary(benchmark::State& state) {
  std::unique_ptr<TempDir> dir = MakeTempDirOrNull();
  if (dir == nullptr || !WriteWholeFile(dir->path() + "/" + kDictionaryName,
                                        ";; okuri-ari entries.\n;; okuri-nasi entries.\n"
                                        "abc /A1/A2/\n")) {
    state.SkipWithError("cannot write the dictionary in a temporary directory");
    return nullptr;
  }
  return dir;
}

// Answers "1abc " through one connection loop over `store`'s list, one request at a time.
void AnswerThroughALoop(benchmark::State& state, DictionaryStore* store) {
  UniqueFd stop = OpenWakeChannel();
  QueryCounterSlots counters;
  ServingGroup group;
  group.stop = stop.Get();
  group.store = store;
  group.counters = &counters;
  auto loop = std::make_unique<ConnectionLoop>(&group, 0);
  group.loops[0] = loop.get();
  group.loopCount.store(1);
  int ends[2];
  if (!loop->Open() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    state.SkipWithError("no loop");
    return;
  }
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  loop->AddClient(UniqueFd(ends[0]), true);
  UniqueFd peer(ends[1]);
  const std::string request = "1abc ";
  const std::string reply = "1/A1/A2/\n";
  char buffer[64];
  for (auto _ : state) {
    send(peer.Get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t got = 0;
    for (int pass = 0; pass < 1000 && got < reply.size(); ++pass) {
      loop->RunPass(100);
      ssize_t n = recv(peer.Get(), buffer + got, sizeof buffer - got, MSG_DONTWAIT);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    if (std::string(buffer, got) != reply) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
}

std::shared_ptr<const Source> OpenEntry(const std::string& path, OpenError* error) {
  return OpenAnySource(path, error);
}

void BM_ConversionThroughUpstreamKanadamari(benchmark::State& state) {
  std::unique_ptr<TempDir> dir = WriteDictionary(state);
  if (dir == nullptr) return;
  DictionaryStore upstreamStore;
  upstreamStore.Reload({dir->path() + "/" + kDictionaryName});
  ServerOptions options;
  options.store = &upstreamStore;
  options.threads = 1;
  Server upstream;
  if (!upstream.Start(0, options) || upstream.WaitUntilReady(5000) != ServerReady::kListening) {
    state.SkipWithError("the upstream did not start");
    return;
  }
  DictionaryStore store(OpenEntry);
  store.Reload({"skkserv://127.0.0.1:" + std::to_string(upstream.BoundPort())});
  AnswerThroughALoop(state, &store);
  upstream.Stop();
}

// A reading found in the local dictionary, with (1) and without (0) a web entry below it: the
// web entry is never asked (nothing listens at its port), so the two should cost the same.
void BM_LocalConversionBesideAWebEntry(benchmark::State& state) {
  std::unique_ptr<TempDir> dir = WriteDictionary(state);
  if (dir == nullptr) return;
  DictionaryStore store(OpenEntry);
  std::vector<std::string> list = {dir->path() + "/" + kDictionaryName};
  if (state.range(0) == 1) list.push_back("http://127.0.0.1:9/transliterate?text=");
  store.Reload(list);
  AnswerThroughALoop(state, &store);
}

}  // namespace

BENCHMARK(BM_ConversionThroughUpstreamKanadamari)->UseRealTime();
BENCHMARK(BM_LocalConversionBesideAWebEntry)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace kanadamari

BENCHMARK_MAIN();

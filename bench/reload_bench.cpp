// A person typing while a very large dictionary of the list is replaced on disk: the follower
// opens the new version (a scan of 3 million entries) on its own thread, so the loop that answers
// the client never waits for it. Reports the asking client's worst round trip over every
// replacement, and how long each new version took to be served.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "dict/dictionary_store.h"
#include "dict/store_follower.h"
#include "server/server.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLargeEntries = 3000000;

// Writes `entries` sorted okuri-nasi entries whose candidates carry `version`.
bool WriteDictionary(const std::string& path, int entries, int version) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fputs(";; okuri-ari entries.\n;; okuri-nasi entries.\n", file);
  // Zero padding to seven digits makes byte order equal numeric order, so the section comes out
  // sorted: entry 42 of version 3 is "r0000042 /c0000042-3/".
  for (int i = 0; i < entries; ++i) std::fprintf(file, "r%07d /c%07d-%d/\n", i, i, version);
  // Buffered output may reach the disk only here, so the result of the close also tells whether
  // the last writes succeeded.
  return std::fclose(file) == 0;
}

UniqueFd Connect(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.Reset();
  int one = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One request and its whole reply; false when the server stops answering.
bool RoundTrip(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  char reply[256];
  // The got == 0 test comes first, so reply[got - 1] is never read before the array. A reply may
  // arrive in pieces; the newline at its end stops the loop.
  for (std::size_t got = 0; got == 0 || reply[got - 1] != '\n';) {
    ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
    // A full buffer counts as failure, since the next recv would ask for zero bytes; a reply must
    // therefore be shorter than 256 bytes.
    if (got == sizeof reply) return false;
  }
  return true;
}

void BM_AskWhileALargeDictionaryIsReplaced(benchmark::State& state) {
  std::unique_ptr<TempDir> temp = MakeTempDirOrNull();
  if (temp == nullptr) return state.SkipWithError("no temporary directory");
  const std::string& dir = temp->path();
  const std::string small = dir + "/SKK-JISYO.small";
  const std::string large = dir + "/SKK-JISYO.huge";
  if (!WriteDictionary(small, 1000, 0) || !WriteDictionary(large, kLargeEntries, 0)) {
    return state.SkipWithError("cannot write the dictionaries");
  }
  DictionaryStore store;
  // The order matters: the large dictionary is entries[1], which the replacement loop below
  // watches.
  store.Reload({small, large});
  StoreFollower follower(&store, nullptr);
  ServerOptions options;
  options.store = &store;
  // With a single serving thread, anything that held it up would show in the client's round trips.
  options.threads = 1;
  Server server;
  if (!server.Start(0, options) || server.WaitUntilReady(5000) != ServerReady::kListening) {
    return state.SkipWithError("the server did not start");
  }
  UniqueFd client = Connect(server.BoundPort());
  std::atomic<bool> asking{true};
  std::atomic<long> worstNs{0};
  std::atomic<long> trips{0};
  std::thread typist([&] {
    for (int i = 0; asking.load(); ++i) {
      char request[32];
      // The modulus keeps to readings that both dictionaries hold, r0000000 to r0000999: i = 1042
      // sends "1r0000042 ".
      std::snprintf(request, sizeof request, "1r%07d ", i % 1000);
      auto start = Clock::now();
      if (!RoundTrip(client.Get(), request)) return;
      long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      // Load and store need not be one atomic step, because only this thread writes the value.
      worstNs.store(std::max(worstNs.load(), ns));
      trips.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  double servedMs = 0;
  int versions = 0;
  for (auto _ : state) {
    ++versions;
    // Written in full under a name outside the list, then renamed within the directory, so the
    // listed path never shows a half-written file.
    const std::string fresh = large + ".new";
    WriteDictionary(fresh, kLargeEntries, versions);
    // Holding the old source keeps its address from being reused, so a differing pointer below
    // surely means a new version.
    std::shared_ptr<const Source> before = store.Current()->entries[1].source;
    auto replaced = Clock::now();
    ::rename(fresh.c_str(), large.c_str());
    // Polling each millisecond limits the precision to about that; a version not served within 30
    // seconds is counted with the time waited.
    while (store.Current()->entries[1].source == before &&
           Clock::now() - replaced < std::chrono::seconds(30)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    servedMs += std::chrono::duration<double, std::milli>(Clock::now() - replaced).count();
  }
  // The typist ends its last round trip before the server stops, and the counters are final once
  // it has joined.
  asking.store(false);
  typist.join();
  server.Stop();
  state.counters["worst_round_trip_ms"] = static_cast<double>(worstNs.load()) / 1e6;
  state.counters["new_version_served_ms"] = servedMs / std::max(versions, 1);
  state.counters["round_trips"] = static_cast<double>(trips.load());
}
// A fixed count, as each iteration writes three million entries; the time per iteration includes
// that writing, new_version_served_ms does not.
BENCHMARK(BM_AskWhileALargeDictionaryIsReplaced)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace kanadamari

BENCHMARK_MAIN();

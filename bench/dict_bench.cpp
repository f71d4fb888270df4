// Opening and lookups on SKK-JISYO.L, copied into a temporary directory so that its index can be
// written beside it.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_converter.h"
#include "dict/client_lookup.h"
#include "dict/dictionary.h"
#include "dict/dictionary_for_testing.h"
#include "dict/dictionary_store.h"
#include "dict/internal/cdb_file.h"
#include "dict/internal/index_file.h"
#include "dict/lookup.h"
#include "dict/lookup_for_testing.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

constexpr char kLarge[] = "/usr/share/skk/SKK-JISYO.L";
// The same dictionary converted line by line to UTF-8 (skkdic-extra).
constexpr char kLargeUtf8[] = "/usr/share/skk/utf8/SKK-JISYO.L.utf8";
// The same dictionary as a cdb file (skkdic-cdb), read where it is installed.
constexpr char kLargeCdb[] = "/usr/share/skk/SKK-JISYO.L.cdb";

struct Fixture {
  std::unique_ptr<TempDir> dir;
  std::string path;
  std::vector<std::string> hits;  // keys: reading and space
  std::vector<std::string> misses;
  bool ready = false;

  explicit Fixture(const char* source = kLarge, const char* name = "SKK-JISYO.L") {
    if (source == nullptr) return;
    std::string contents = ReadWholeFile(source);
    if (contents.empty() || !Place(name, contents)) return;
    CollectKeys(contents);
    ready = true;
  }
  // Writes `contents` as the file `name` in a new temporary directory; false when it cannot.
  bool Place(const char* name, const std::string& contents) {
    dir = MakeTempDirOrNull();
    if (dir == nullptr) return false;
    path = dir->path() + "/" + name;
    return WriteWholeFile(path, contents);
  }
  void CollectKeys(const std::string& contents) {
    std::size_t start = 0;
    bool inSection = false;
    while (start < contents.size()) {
      std::size_t end = contents.find('\n', start);
      if (end == std::string::npos) break;
      std::string line = contents.substr(start, end - start);
      start = end + 1;
      if (line.rfind(";; okuri-", 0) == 0) inSection = true;
      if (!inSection || line.empty() || line[0] == ';') continue;
      std::string reading = line.substr(0, line.find(' '));
      unsigned char first = reading[0];
      unsigned char last = reading.back();
      bool ari = first >= 0x80 && last >= 'a' && last <= 'z';
      if (!ari && reading[0] == '>') continue;
      hits.push_back(reading + " ");
      misses.push_back(reading + "\xa4\xf3\xa4\xf3 ");  // "んん" appended
    }
    // A fixed shuffle spreads consecutive lookups over the file.
    unsigned seed = 12345;
    for (std::size_t i = hits.size(); i > 1; --i) {
      seed = seed * 1103515245 + 12345;
      std::swap(hits[i - 1], hits[seed % i]);
      std::swap(misses[i - 1], misses[(seed >> 8) % i]);
    }
  }
};

Fixture& Large() {
  static Fixture fixture;
  return fixture;
}

Fixture& LargeUtf8() {
  static Fixture fixture(kLargeUtf8, "SKK-JISYO.L.utf8");
  return fixture;
}

bool Ready(benchmark::State& state) {
  if (Large().ready) return true;
  state.SkipWithError("SKK-JISYO.L is not installed");
  return false;
}

bool Utf8Ready(benchmark::State& state) {
  if (!Ready(state)) return false;
  if (LargeUtf8().ready) return true;
  state.SkipWithError("SKK-JISYO.L.utf8 is not installed");
  return false;
}

void BM_ScanLargeDictionaryBuffered(benchmark::State& state) {
  if (!Ready(state)) return;
  Dictionary d;
  OpenDictionary(&d, Large().path);
  for (auto _ : state) benchmark::DoNotOptimize(ScanDictionary(&d));
  CloseDictionary(&d);
}
BENCHMARK(BM_ScanLargeDictionaryBuffered)->Unit(benchmark::kMillisecond);

void BM_ScanLargeDictionaryWithChunkedLineReader(benchmark::State& state) {
  if (!Ready(state)) return;
  Dictionary d;
  OpenDictionary(&d, Large().path);
  for (auto _ : state) benchmark::DoNotOptimize(ScanDictionaryByLines(&d));
  CloseDictionary(&d);
}
BENCHMARK(BM_ScanLargeDictionaryWithChunkedLineReader)->Unit(benchmark::kMillisecond);

// A generated dictionary of about `megabytes` MB, lines as long as SKK-JISYO.L's on average.
struct GeneratedFixture : Fixture {
  explicit GeneratedFixture(int megabytes) : Fixture(nullptr, nullptr) {
    std::string contents = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
    const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
    char line[64];
    for (unsigned i = 0; contents.size() < size; ++i) {
      contents.append(line, std::snprintf(line, sizeof line, "r%09u /cand/didate/\n", i));
    }
    ready = Place("generated.jisyo", contents);
  }
};

// The scan of a generated dictionary of 1, 10 and 100 MB: its time grows with the size and no
// faster (re-allocating the offset tables as they grow must not copy them over and over).
void BM_ScanGeneratedDictionary(benchmark::State& state) {
  static std::mutex mutex;
  static std::map<int64_t, GeneratedFixture> fixtures;
  GeneratedFixture* fixture;
  {
    std::lock_guard<std::mutex> lock(mutex);
    fixture = &fixtures.try_emplace(state.range(0), static_cast<int>(state.range(0))).first->second;
  }
  if (!fixture->ready) {
    state.SkipWithError("cannot write the generated dictionary");
    return;
  }
  Dictionary d;
  d.file = ReadOnlyFile::Open(fixture->path);
  for (auto _ : state) benchmark::DoNotOptimize(ScanDictionary(&d));
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
  state.SetComplexityN(state.range(0));
  CloseDictionary(&d);
}
BENCHMARK(BM_ScanGeneratedDictionary)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Open and close with a valid index: the index reads, their checks and the probe cache.
void BM_OpenLargeDictionaryWithIndex(benchmark::State& state) {
  if (!Ready(state)) return;
  Dictionary d;
  OpenDictionary(&d, Large().path);
  CloseDictionary(&d);
  ResetDictionaryOpenCounters();
  for (auto _ : state) {
    OpenDictionary(&d, Large().path);
    CloseDictionary(&d);
  }
  if (GetDictionaryOpenCounters().scans != 0) state.SkipWithError("the index was not used");
  state.SetLabel(std::to_string(GetDictionaryOpenCounters().indexReads) + " index opens");
}
BENCHMARK(BM_OpenLargeDictionaryWithIndex)->Unit(benchmark::kMicrosecond);

// Open and close of SKK-JISYO.L.utf8 with a valid index: SKK-JISYO.L's cost plus finding that its
// okuri-nasi section is out of order and sorting it.
void BM_OpenLargeUtf8DictionaryWithIndex(benchmark::State& state) {
  if (!Utf8Ready(state)) return;
  Dictionary d;
  OpenDictionary(&d, LargeUtf8().path);
  CloseDictionary(&d);
  for (auto _ : state) {
    OpenDictionary(&d, LargeUtf8().path);
    if (d.nasiOrder == nullptr) state.SkipWithError("expected a sorted order");
    CloseDictionary(&d);
  }
}
BENCHMARK(BM_OpenLargeUtf8DictionaryWithIndex)->Unit(benchmark::kMillisecond);

using LookupFunction = CandidateText (*)(Dictionary*, const char*, std::size_t);

void RunLookups(benchmark::State& state, LookupFunction lookup,
                const std::vector<std::string>& keys) {
  if (!Ready(state)) return;
  Dictionary d;
  OpenDictionary(&d, Large().path);
  std::size_t i = 0;
  long found = 0;
  ResetLookupReadCount();
  for (auto _ : state) {
    const std::string& key = keys[i];
    i = i + 1 == keys.size() ? 0 : i + 1;
    found += lookup(&d, key.data(), key.size()).bytes != nullptr;
  }
  double lookups = static_cast<double>(state.iterations());
  state.counters["preads_per_lookup"] = static_cast<double>(LookupReadCount()) / lookups;
  state.counters["found_ratio"] = static_cast<double>(found) / lookups;
  CloseDictionary(&d);
}

void BM_LookupHitFast(benchmark::State& state) {
  RunLookups(state, LookupCandidates, Large().hits);
}
void BM_LookupHitOnePreadPerProbe(benchmark::State& state) {
  RunLookups(state, LookupCandidatesByProbes, Large().hits);
}
void BM_LookupMissFast(benchmark::State& state) {
  RunLookups(state, LookupCandidates, Large().misses);
}
void BM_LookupMissOnePreadPerProbe(benchmark::State& state) {
  RunLookups(state, LookupCandidatesByProbes, Large().misses);
}
// A client's lookup (EUC keys) on `path`, through the conversion layer: with an EUC dictionary
// this is the plain lookup behind one encoding check; with the UTF-8 one every key and reply is
// converted and the okuri-nasi section is searched in its sorted order.
void RunClientLookups(benchmark::State& state, const std::string& path) {
  Dictionary d;
  OpenDictionary(&d, path);
  TextConverter converter;
  const std::vector<std::string>& keys = Large().hits;
  std::size_t i = 0;
  long found = 0;
  ResetLookupReadCount();
  for (auto _ : state) {
    const std::string& key = keys[i];
    i = i + 1 == keys.size() ? 0 : i + 1;
    ClientCandidates candidates;
    found +=
        LookupForClient(&d, key.data(), key.size(), TextEncoding::kEuc, &converter, &candidates);
    benchmark::DoNotOptimize(candidates.text.data());
  }
  double lookups = static_cast<double>(state.iterations());
  state.counters["preads_per_lookup"] = static_cast<double>(LookupReadCount()) / lookups;
  state.counters["found_ratio"] = static_cast<double>(found) / lookups;
  state.counters["iconv_per_lookup"] = static_cast<double>(converter.IconvCalls()) / lookups;
  CloseDictionary(&d);
}

void BM_EucClientOnEucDictionary(benchmark::State& state) {
  if (Ready(state)) RunClientLookups(state, Large().path);
}
void BM_EucClientOnUtf8Dictionary(benchmark::State& state) {
  if (Utf8Ready(state)) RunClientLookups(state, LargeUtf8().path);
}
BENCHMARK(BM_EucClientOnEucDictionary)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EucClientOnUtf8Dictionary)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_LookupHitFast)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupHitOnePreadPerProbe)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupMissFast)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LookupMissOnePreadPerProbe)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The readings of the text lookups above (without their space) looked up in SKK-JISYO.L.cdb:
// slots and records read with pread from the header kept in memory.
void RunCdbLookups(benchmark::State& state, const std::vector<std::string>& keys) {
  if (!Ready(state)) return;
  CdbOpenError error{};
  std::optional<CdbFile> cdb = CdbFile::Open(kLargeCdb, &error);
  if (!cdb) {
    state.SkipWithError("SKK-JISYO.L.cdb is not installed (skkdic-cdb)");
    return;
  }
  std::size_t i = 0;
  long found = 0;
  std::string data;
  for (auto _ : state) {
    const std::string& key = keys[i];
    i = i + 1 == keys.size() ? 0 : i + 1;
    found += cdb->Find(std::string_view(key).substr(0, key.size() - 1), &data);
    benchmark::DoNotOptimize(data.data());
  }
  state.counters["found_ratio"] =
      static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_CdbLookupHit(benchmark::State& state) {
  RunCdbLookups(state, Large().hits);
}
void BM_CdbLookupMiss(benchmark::State& state) {
  RunCdbLookups(state, Large().misses);
}
BENCHMARK(BM_CdbLookupHit)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CdbLookupMiss)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A hit looked up after a sleep of 100 us, as a loop at one connection looks up between one
// client's requests: the thread's CPU has been idle (in a virtual machine, often given to
// another guest), so the offset tables, the probe cache and the kernel's page cache structures
// come from memory. Only the lookup is timed; compare BM_LookupHitFast, where they stay cached.
void BM_LookupHitAfterSleep(benchmark::State& state) {
  if (!Ready(state)) return;
  Dictionary d;
  OpenDictionary(&d, Large().path);
  const std::vector<std::string>& keys = Large().hits;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& key = keys[i];
    i = i + 1 == keys.size() ? 0 : i + 1;
    timespec pause{0, 100'000};
    nanosleep(&pause, nullptr);
    auto start = std::chrono::steady_clock::now();
    CandidateText text = LookupCandidates(&d, key.data(), key.size());
    auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(text.bytes.get());
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  CloseDictionary(&d);
}
// A set count: only the lookups are timed, so filling the library's usual half second would take
// about 100000 of them, each behind its sleep.
BENCHMARK(BM_LookupHitAfterSleep)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(20000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// One open Dictionary shared by every benchmark thread, as the server's connection loops share
// the list's dictionaries; opened once, on first use.
Dictionary* SharedLarge() {
  static Dictionary* shared = [] {
    auto* d = new Dictionary();  // lives until the process ends
    OpenDictionary(d, Large().path);
    return d;
  }();
  return shared;
}

// Lookups from several threads at once on one Dictionary: they share nothing but the file, so
// the rate grows with the threads until the CPUs run out.
void BM_LookupHitFastOnOneDictionaryFromThreads(benchmark::State& state) {
  if (!Ready(state)) return;
  Dictionary* d = SharedLarge();
  const std::vector<std::string>& keys = Large().hits;
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919 % keys.size();
  long found = 0;
  for (auto _ : state) {
    const std::string& key = keys[i];
    i = i + 1 == keys.size() ? 0 : i + 1;
    found += LookupCandidates(d, key.data(), key.size()).bytes != nullptr;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found_ratio"] =
      benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()),
                         benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_LookupHitFastOnOneDictionaryFromThreads)
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime();

}  // namespace

// The follower's stamp check, on its own thread, against an open dictionary that has not
// changed: a stat of its path, and no new snapshot.
void BM_ChangeCheckOfAnUnchangedDictionary(benchmark::State& state) {
  if (!Ready(state)) return;
  DictionaryStore store;
  store.Reload({Large().path});
  for (auto _ : state) benchmark::DoNotOptimize(store.Refresh());
}
BENCHMARK(BM_ChangeCheckOfAnUnchangedDictionary);

}  // namespace kanadamari

BENCHMARK_MAIN();

// 64 dictionaries listed from one directory where another program writes 1000 files a second
// (a build, a mail spool, a browser cache): every write sends the follower events about names
// that concern no dictionary. Reports the follower thread's CPU as a share of one core, measured
// as the process's CPU time less the writing thread's.

#include <sys/resource.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dict/dictionary_store.h"
#include "dict/store_follower.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDictionaries = 64;
constexpr int kWritesPerSecond = 1000;

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

void BM_FollowerUnderUnrelatedWrites(benchmark::State& state) {
  std::unique_ptr<TempDir> temp = MakeTempDirOrNull();
  if (temp == nullptr) return state.SkipWithError("no temporary directory");
  const std::string& dir = temp->path();
  std::vector<std::string> list;
  for (int i = 0; i < kDictionaries; ++i) {
    list.push_back(dir + "/SKK-JISYO." + std::to_string(i));
    WriteWholeFile(list.back(), ";; okuri-ari entries.\n;; okuri-nasi entries.\nkana /" +
                                    std::to_string(i) + "/\n");
  }
  DictionaryStore store;
  store.Reload(list);
  double followerCpu = 0;
  double wall = 0;
  double writing = 0;
  long writes = 0;
  {
    StoreFollower follower(&store, nullptr);
    for (auto _ : state) {
      double processBefore = ProcessCpuSeconds();
      double threadBefore = ThreadCpuSeconds();
      Clock::time_point start = Clock::now();
      for (int i = 0; i < kWritesPerSecond * 2; ++i) {
        // Paced: write i is due i milliseconds after the start.
        std::this_thread::sleep_until(start +
                                      std::chrono::microseconds(i * 1000000LL / kWritesPerSecond));
        // A new file each time, the one of 100 writes before removed: create, write, close and
        // delete events, and no truncation that would flush the file's data at its close.
        WriteWholeFile(dir + "/other." + std::to_string(writes), "unrelated");
        if (writes >= 100) std::remove((dir + "/other." + std::to_string(writes - 100)).c_str());
        ++writes;
      }
      writing += std::chrono::duration<double>(Clock::now() - start).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the follower catches up
      wall += std::chrono::duration<double>(Clock::now() - start).count();
      followerCpu += (ProcessCpuSeconds() - processBefore) - (ThreadCpuSeconds() - threadBefore);
    }
  }
  state.counters["follower_cpu_percent"] = 100 * followerCpu / wall;
  state.counters["writes_per_second"] = writes / writing;
}
BENCHMARK(BM_FollowerUnderUnrelatedWrites)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace kanadamari

BENCHMARK_MAIN();

/*
 * Checks the linked list of dictionaries from appending paths through opening, closing and
 * reloading to destruction, and the current list that threads share under a lock. The fixture
 * supplies a good file, a file that is no dictionary and a path with nothing at it; the tests
 * combine these into lists and read the outcome from the nodes and the opening's status and
 * failures. The diagnostic sink, allocation limit, tray hook and current list outlive a test, so
 * TearDown resets them.
 */
#include "dict/dictionary_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/log.h"
#include "common/tray.h"
#include "dict/dictionary.h"
#include "tests/dict/dict_test_support.h"

namespace {

class DictionaryListTest : public ::testing::Test {
 protected:
  // The open counters are reset last, so that a test counts only the readings it causes itself.
  void SetUp() override {
    SetDiagnosticSink([this](const std::string& m, long) { diagnostics.push_back(m); });
    good = dir.Write("good", SmallDictionary());
    bad = dir.Write("bad", "not a dictionary\n");
    missing = dir.path() + "/missing";
    ResetDictionaryOpenCounters();
  }
  // The sink's lambda holds `this`, so it must be gone before the fixture is destroyed.
  void TearDown() override {
    ResetDictionaryListState();
    SetDiagnosticSink(nullptr);
    FailAllocationAfter(-1);
    SetTrayIconHook(nullptr);
  }
  // AppendDictionary takes nullptr as the empty list and returns the head, so no paths at all give
  // a nullptr list.
  DictionaryNode* ListOf(const std::vector<std::string>& paths) {
    DictionaryNode* list = nullptr;
    for (const std::string& p : paths) list = AppendDictionary(list, p);
    return list;
  }
  TempDir dir;
  std::string good, bad, missing;
  std::vector<std::string> diagnostics;
};

// One of the three paths opens, which is enough for status 0; the two failed nodes stay in their
// places and still count.
TEST_F(DictionaryListTest, AppendKeepsOrderAndCountIncludesFailedNodes) {
  DictionaryNode* list = ListOf({good, missing, bad});
  EXPECT_EQ(CountDictionaries(nullptr), 0);
  EXPECT_EQ(CountDictionaries(list), 3);
  EXPECT_EQ(OpenDictionaryList(list).status, 0);
  EXPECT_EQ(CountDictionaries(list), 3);
  std::vector<std::string> paths;
  for (DictionaryNode* n = list; n != nullptr; n = n->next) paths.push_back(n->path);
  EXPECT_EQ(paths, (std::vector<std::string>{good, missing, bad}));
  DestroyDictionaryList(list);
}

// Each node that does not open is named with why, in list order; a list of which nothing
// opened has status 1.
TEST_F(DictionaryListTest, OpeningNamesEachFailureInListOrder) {
  // A failure carries the errno of the open, or 0 when the file could be read but is no
  // dictionary. Status 1 needs at least one node: the empty list has status 0.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    int status;
    std::vector<DictionaryOpenFailure> failures;
    std::vector<bool> open;
  } cases[] = {
      {"empty list", {}, 0, {}, {}},
      {"second missing", {good, missing, good}, 0, {{missing, ENOENT}}, {true, false, true}},
      {"not a dictionary", {bad, good}, 0, {{bad, 0}}, {false, true}},
      {"all fail", {missing, bad}, 1, {{missing, ENOENT}, {bad, 0}}, {false, false}},
      {"a directory", {dir.path(), good}, 0, {{dir.path(), EISDIR}}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictionaryNode* list = ListOf(c.paths);
    DictionaryListOpening opening = OpenDictionaryList(list);
    EXPECT_EQ(opening.status, c.status);
    EXPECT_EQ(opening.failures, c.failures);
    std::vector<bool> open;
    for (DictionaryNode* n = list; n != nullptr; n = n->next) {
      open.push_back(n->dictionary != nullptr);
      if (n->dictionary != nullptr) {
        EXPECT_TRUE(n->dictionary->file.Valid());
      }
    }
    EXPECT_EQ(open, c.open);
    DestroyDictionaryList(list);
  }
}

// Closing gives up the files but keeps the nodes and their Dictionary records, so a pointer taken
// before it remains usable.
TEST_F(DictionaryListTest, CloseKeepsNodesAndReloadOpensAgain) {
  DictionaryNode* list = ListOf({good, good});
  ASSERT_EQ(OpenDictionaryList(list).failures.size(), 0u);
  Dictionary* first = list->dictionary;
  // Already open: nothing is read again.
  ASSERT_EQ(OpenDictionaryList(list).failures.size(), 0u);
  // Two nodes, one reading each. The sum is 2 whether a node got its tables by a scan or from an
  // index, and a reading by the second opening would push it higher.
  EXPECT_EQ(GetDictionaryOpenCounters().scans + GetDictionaryOpenCounters().indexReads, 2);
  CloseDictionaries(list);
  EXPECT_EQ(list->dictionary, first);
  EXPECT_FALSE(first->file.Valid());
  EXPECT_EQ(Lookup(first, Euc("かんじ")), "<none>");
  ASSERT_EQ(OpenDictionaryList(list).failures.size(), 0u);
  // The answer is read through the old pointer, so the reopening must have filled the same record
  // rather than made a new one.
  EXPECT_EQ(Lookup(first, Euc("かんじ")), Euc("/漢字/監/幹"));
  DestroyDictionaryList(list);
}

TEST_F(DictionaryListTest, CurrentListIsLoadedUnderTheLockAndSwapped) {
  DictionaryNode* list = ListOf({good});
  SwapCurrentDictionaryList(list);
  EXPECT_EQ(OpenDictionaryList(list).status, 0);
  EXPECT_EQ(CurrentDictionaryList(), list);
  EXPECT_TRUE(list->dictionary->file.Valid());
}

// Passed to the worker as its context pointer; it has to live until the join. `successes` is how
// many allocations go through before one fails, so 0 fails the very first.
struct FailingLoad {
  DictionaryNode* list;
  long successes;
};

// The limit is set here, directly before the load, so that the count starts with the load's own
// allocations.
int LoadWithFailingAllocation(void* context) {
  auto* work = static_cast<FailingLoad*>(context);
  FailAllocationAfter(work->successes);
  return OpenDictionaryList(work->list).status;
}

std::vector<int> g_icons;

// A failing allocation of the Dictionary record or of a table while the current list is loaded
// ends the worker thread with 1 and leaves the list lock free.
TEST_F(DictionaryListTest, AllocationFailureWhileLoadingEndsThreadAndFreesTheLock) {
  struct Case {
    const char* name;
    long successes;
  } cases[] = {{"the Dictionary record", 0}, {"a table", 2}};
  // Each round starts without an index file and without the previous round's current list, so that
  // `successes` counts through the same allocations whatever ran before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((good + ".index").c_str());
    ResetDictionaryListState();
    DictionaryNode* list = ListOf({good});
    SwapCurrentDictionaryList(list);
    diagnostics.clear();
    g_icons.clear();
    SetTrayIconHook([](int id) { g_icons.push_back(id); });
    FailingLoad work{list, c.successes};
    int result = 0;
    std::thread worker([&] { result = RunEndableThread(LoadWithFailingAllocation, &work); });
    worker.join();
    // Lifted before the last opening of the round, which allocates on the test's own thread and
    // must succeed.
    FailAllocationAfter(-1);
    EXPECT_EQ(result, 1);
    // The result 1 is also the status of a list of which nothing opened; the message and the icon
    // show that the thread was ended by the allocation instead.
    EXPECT_EQ(diagnostics, std::vector<std::string>{"HeapAlloc error"});
    EXPECT_EQ(g_icons, std::vector<int>{kIconStopped});
    EXPECT_TRUE(CurrentListLockIsFree());
    EXPECT_EQ(OpenDictionaryList(list).status, 0);
  }
}

// Waits, bounded, until `done` holds.
template <class Done>
bool WaitFor(Done done) {
  // A steady clock keeps the limit at ten seconds even if the system time is set meanwhile.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Walks of the current list share its lock (two are inside at once, as the server threads'
// lookups are), and a swap waits until every walk has left the old list.
TEST_F(DictionaryListTest, WalksShareTheLockAndASwapWaitsForThem) {
  SwapCurrentDictionaryList(ListOf({good}));
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  std::atomic<int> left{0};
  // The list has one node, so each walk runs the callback once and `inside` counts walks. It is
  // never lowered, so a walker that looks late still sees 2.
  auto walker = [&] {
    ForEachCurrentDictionary([&](const DictionaryNode&) {
      ++inside;
      bool together = WaitFor([&] { return inside.load() == 2; });
      EXPECT_TRUE(together) << "a second walk could not enter while one was inside";
      WaitFor([&] { return release.load(); });
      ++left;  // still inside the walk
      return true;
    });
  };
  std::thread first(walker);
  std::thread second(walker);
  ASSERT_TRUE(WaitFor([&] { return inside.load() == 2; }));
  // The swap hands back the old list, which is destroyed at once; that is only sound if no walk
  // can still reach its nodes. `left` must be 2 here whether the swap began before or after the
  // release.
  std::thread swapper([&] {
    DestroyDictionaryList(SwapCurrentDictionaryList(ListOf({bad})));
    EXPECT_EQ(left.load(), 2) << "the swap returned while a walk was inside the old list";
  });
  release = true;
  first.join();
  second.join();
  swapper.join();
  EXPECT_EQ(CurrentDictionaryPaths(), std::vector<std::string>{bad});
  EXPECT_TRUE(CurrentListLockIsFree());
}

}  // namespace

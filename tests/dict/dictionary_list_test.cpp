#include "dict/dictionary_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/log.h"
#include "common/message_box.h"
#include "common/tray.h"
#include "dict/dictionary.h"
#include "tests/dict/dict_test_support.h"

namespace {

struct Box {
  void* owner;
  std::string text;
  std::string caption;
  bool operator==(const Box&) const = default;
};

class DictionaryListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxHandler([this](void* owner, const std::string& text, const std::string& caption) {
      boxes.push_back({owner, text, caption});
    });
    SetDiagnosticSink([this](const std::string& m, long) { diagnostics.push_back(m); });
    good = dir.Write("good", SmallDictionary());
    bad = dir.Write("bad", "not a dictionary\n");
    missing = dir.path() + "/missing";
    ResetDictionaryOpenCounters();
  }
  void TearDown() override {
    ResetDictionaryListState();
    SetMessageBoxHandler(nullptr);
    SetDiagnosticSink(nullptr);
    FailAllocationAfter(-1);
    SetTrayIconHook(nullptr);
  }
  DictionaryNode* ListOf(const std::vector<std::string>& paths) {
    DictionaryNode* list = nullptr;
    for (const std::string& p : paths) list = AppendDictionary(list, p);
    return list;
  }
  static Box Warning(const std::string& path) {
    return {&owner, "SKK の辞書ではありません\n" + path, "警告"};
  }
  static inline int owner = 0;
  const Box error{&owner, "SKK の辞書が一つもありません", "エラー"};
  TempDir dir;
  std::string good, bad, missing;
  std::vector<Box> boxes;
  std::vector<std::string> diagnostics;
};

TEST_F(DictionaryListTest, AppendKeepsOrderAndCountIncludesFailedNodes) {
  DictionaryNode* list = ListOf({good, missing, bad});
  EXPECT_EQ(CountDictionaries(nullptr), 0);
  EXPECT_EQ(CountDictionaries(list), 3);
  EXPECT_EQ(LoadDictionaries(&owner, list, true), 0);
  EXPECT_EQ(CountDictionaries(list), 3);
  std::vector<std::string> paths;
  for (DictionaryNode* n = list; n != nullptr; n = n->next) paths.push_back(n->path);
  EXPECT_EQ(paths, (std::vector<std::string>{good, missing, bad}));
  DestroyDictionaryList(list);
}

TEST_F(DictionaryListTest, LoadingReportsEachFailureAndTheTotalOne) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool silent;
    int result;
    std::vector<Box> boxes;
    std::vector<bool> open;
  } cases[] = {
      {"empty list", {}, false, 0, {}, {}},
      {"second missing", {good, missing, good}, false, 0, {Warning(missing)}, {true, false, true}},
      {"not a dictionary", {bad, good}, false, 0, {Warning(bad)}, {false, true}},
      {"all missing",
       {missing, bad},
       false,
       1,
       {Warning(missing), Warning(bad), error},
       {false, false}},
      {"silent", {missing, bad}, true, 1, {}, {false, false}},
      {"silent with one good", {missing, good}, true, 0, {}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    DictionaryNode* list = ListOf(c.paths);
    EXPECT_EQ(LoadDictionaries(&owner, list, c.silent), c.result);
    EXPECT_EQ(boxes, c.boxes);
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

TEST_F(DictionaryListTest, WarningHoldsTheWholeLongPath) {
  std::string longMissing = dir.path() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') +
                            "/" + std::string(200, 'c') + "/" + std::string(200, 'd') + "/" +
                            std::string(200, 'e') + "/SKK-JISYO";
  DictionaryNode* list = ListOf({longMissing});
  EXPECT_EQ(LoadDictionaries(&owner, list, false), 1);
  EXPECT_EQ(boxes, (std::vector<Box>{Warning(longMissing), error}));
  DestroyDictionaryList(list);
}

TEST_F(DictionaryListTest, CloseKeepsNodesAndReloadOpensAgain) {
  DictionaryNode* list = ListOf({good, good});
  ASSERT_EQ(LoadDictionaries(&owner, list, false), 0);
  Dictionary* first = list->dictionary;
  // Already open: nothing is read again.
  ASSERT_EQ(LoadDictionaries(&owner, list, false), 0);
  EXPECT_EQ(GetDictionaryOpenCounters().scans + GetDictionaryOpenCounters().indexReads, 2);
  CloseDictionaries(list);
  EXPECT_EQ(list->dictionary, first);
  EXPECT_FALSE(first->file.Valid());
  EXPECT_EQ(Lookup(first, Euc("かんじ")), "<none>");
  ASSERT_EQ(LoadDictionaries(&owner, list, false), 0);
  EXPECT_EQ(Lookup(first, Euc("かんじ")), Euc("/漢字/監/幹"));
  EXPECT_TRUE(boxes.empty());
  DestroyDictionaryList(list);
}

TEST_F(DictionaryListTest, CurrentListIsLoadedUnderTheLockAndSwapped) {
  DictionaryNode* list = ListOf({good});
  SwapCurrentDictionaryList(list);
  EXPECT_EQ(LoadDictionaries(&owner, list, false), 0);
  EXPECT_EQ(CurrentDictionaryList(), list);
  EXPECT_TRUE(list->dictionary->file.Valid());
}

struct FailingLoad {
  DictionaryNode* list;
  long successes;
};

int LoadWithFailingAllocation(void* context) {
  auto* work = static_cast<FailingLoad*>(context);
  FailAllocationAfter(work->successes);
  return LoadDictionaries(nullptr, work->list, true);
}

std::vector<int> g_icons;

// A failing allocation of the Dictionary record or of a table while the current list is loaded
// ends the worker thread with 1 and leaves the list lock free.
TEST_F(DictionaryListTest, AllocationFailureWhileLoadingEndsThreadAndFreesTheLock) {
  struct Case {
    const char* name;
    long successes;
  } cases[] = {{"the Dictionary record", 0}, {"a table", 2}};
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
    FailAllocationAfter(-1);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(diagnostics, std::vector<std::string>{"HeapAlloc error"});
    EXPECT_EQ(g_icons, std::vector<int>{kIconStopped});
    EXPECT_TRUE(CurrentListLockIsFree());
    EXPECT_EQ(LoadDictionaries(&owner, list, false), 0);
  }
}

// Waits, bounded, until `done` holds.
template <class Done>
bool WaitFor(Done done) {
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

#include "common/alloc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc_for_testing.h"
#include "common/log.h"
#include "common/tray.h"

namespace kanadamari {

namespace {

std::vector<int> g_icons;
void RecordIcon(int id) {
  g_icons.push_back(id);
}

class AllocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_icons.clear();
    SetTrayIconHook(RecordIcon);
    SetDiagnosticSink([this](const std::string& m, long) { messages.push_back(m); });
  }
  void TearDown() override {
    FailAllocationAfter(-1);
    SetTrayIconHook(nullptr);
    SetDiagnosticSink(nullptr);
  }
  std::vector<std::string> messages;
};

TEST_F(AllocTest, ZeroBytesSucceed) {
  void* block = AllocOrExit(0);
  ASSERT_NE(block, nullptr);
  block = ReAllocOrExit(block, 0);
  ASSERT_NE(block, nullptr);
  std::free(block);
  EXPECT_TRUE(messages.empty());
}

struct FailingWork {
  std::mutex* lock;
  const char* which;
  bool cleanedUp = false;
  bool returnedNormally = false;
  void* held = nullptr;  // freed by the cleanup, as a Dictionary's close frees its tables
};

int AllocateUnderLock(void* context) {
  auto* work = static_cast<FailingWork*>(context);
  std::lock_guard<std::mutex> guard(*work->lock);
  AllocCleanup cleanup{[](void* c) {
                         auto* w = static_cast<FailingWork*>(c);
                         w->cleanedUp = true;
                         std::free(w->held);
                       },
                       work};
  FailAllocationAfter(0);
  void* block = nullptr;
  if (std::string(work->which) == "alloc") block = AllocOrExit(16, cleanup);
  if (std::string(work->which) == "realloc-absent") block = ReAllocOrExit(nullptr, 16, cleanup);
  if (std::string(work->which) == "realloc") {
    FailAllocationAfter(1);
    work->held = AllocOrExit(8, cleanup);
    block = ReAllocOrExit(work->held, 16, cleanup);
  }
  // A standard container that cannot grow: no cleanup of AllocOrExit's runs for it.
  if (std::string(work->which) == "bad_alloc") throw std::bad_alloc();
  work->returnedNormally = true;
  std::free(block);
  return 0;
}

// A failing allocation on an endable thread, AllocOrExit's or operator new's, ends that thread
// with 1, releases the lock held on the way, reports, shows the stopped icon and runs the
// cleanup given to AllocOrExit; the process goes on.
TEST_F(AllocTest, FailureEndsEndableThreadAndReleasesLock) {
  struct Case {
    const char* which;
    const char* message;
    bool cleanedUp;
  } cases[] = {{"alloc", "HeapAlloc error", true},
               {"realloc-absent", "HeapAlloc error", true},
               {"realloc", "HeapRerealloc error", true},
               {"bad_alloc", "HeapAlloc error", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.which);
    messages.clear();
    g_icons.clear();
    std::mutex lock;
    FailingWork work{&lock, c.which};
    int result = -1;
    std::thread worker([&] { result = RunEndableThread(AllocateUnderLock, &work); });
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(work.returnedNormally);
    EXPECT_EQ(work.cleanedUp, c.cleanedUp);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], c.message);
    EXPECT_EQ(g_icons, std::vector<int>{kIconStopped});
  }
}

TEST_F(AllocTest, SeamLetsTheGivenNumberSucceed) {
  FailAllocationAfter(2);
  int result = RunEndableThread(
      [](void*) {
        std::free(AllocOrExit(1));
        std::free(AllocOrExit(1));
        std::free(AllocOrExit(1));
        return 0;
      },
      nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(messages.size(), 1u);
}

TEST(AllocDeathTest, FailureOutsideAnEndableThreadEndsTheProcess) {
  EXPECT_EXIT(
      {
        FailAllocationAfter(0);
        AllocOrExit(4);
      },
      ::testing::ExitedWithCode(1), "HeapAlloc error");
}

// Off an endable thread operator new's failure ends the process as AllocOrExit's does, and any
// other uncaught exception still aborts.
TEST(AllocDeathTest, UncaughtBadAllocEndsTheProcessAsAFailedAllocation) {
  EXPECT_EXIT(
      {
        EndProcessOnUncaughtBadAlloc();
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      ::testing::ExitedWithCode(1), "kanadamari: HeapAlloc error \\(12\\)");
  EXPECT_DEATH(
      {
        EndProcessOnUncaughtBadAlloc();
        std::thread([] { throw std::runtime_error("other"); }).join();
      },
      "other");
}

}  // namespace

}  // namespace kanadamari

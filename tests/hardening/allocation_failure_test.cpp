#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/tray.h"
#include "common/version.h"
#include "dict/dictionary.h"
#include "dict/dictionary_list.h"
#include "dict/index_file.h"
#include "dict/lookup.h"
#include "server/control.h"
#include "tests/hardening/hardening_support.h"

namespace {

// Sweeps never need more: the longest path below makes a few dozen allocations.
constexpr long kMaxSweep = 400;

const char kVersion[] = "(kanadamari multi-dict ver) " KANADAMARI_VERSION " ";

std::string FirstDictionary() {
  std::string numbered = NumberedDictionary(300, nullptr);
  std::string headers = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  return headers + "both /one/\n" + numbered.substr(headers.size());
}

const char kSecondDictionary[] =
    ";; okuri-ari entries.\n"
    ";; okuri-nasi entries.\n"
    "both /two/\n"
    "zz /Z/\n";

bool EndedByAllocationFailure() {
  for (const std::string& message : RecordedDiagnostics()) {
    if (message == "HeapAlloc error" || message == "HeapRerealloc error") return true;
  }
  return false;
}

bool ListLockIsFree() {
  return CurrentListLockIsFree();
}

class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = dir.Write("first.jisyo", FirstDictionary());
    second = dir.Write("second.jisyo", kSecondDictionary);
    StartRecording();
  }
  void TearDown() override {
    FailAllocationAfter(-1);
    StopServer();
    StopRecording();
    ResetDictionaryListState();
  }

  void UseBothDictionaries() {
    DictionaryNode* list = AppendDictionary(AppendDictionary(nullptr, first), second);
    ASSERT_EQ(OpenDictionaryList(list).status, 0);
    SwapCurrentDictionaryList(list);
  }

  TempDir dir;
  std::string first;
  std::string second;
};

// Whatever allocation of the serving path fails, the server thread ends with 1 and its sockets
// closed, the tray shows the stopped image, the list lock is free, the client has received only
// whole replies, and the UI thread can reopen the dictionaries and start the server again.
TEST_F(AllocationFailureTest, ServingSurvivesAFailureAtEveryAllocation) {
  UseBothDictionaries();
  const std::string requests = "1r1 1r299 21nothing 1both 1zz 1r42 ";
  const std::string expected =
      std::string("1/c1/\n1/c299/\n") + kVersion + "4\n1/one/two/\n" + "1/Z/\n1/c42/\n";
  long failures = 0;
  for (long successes = 0; successes < kMaxSweep; ++successes) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(successes));
    ASSERT_EQ(StartServer("0"), 1);
    ASSERT_EQ(WaitForServerReady(5000, nullptr), 1);
    UniqueFd client = ConnectLoopback(BoundPort());
    ASSERT_TRUE(client.Valid());
    StartRecording();
    FailAllocationAfter(successes);
    SendAll(client.Get(), requests);
    std::string reply = ReceiveExactly(client.Get(), expected.size());
    FailAllocationAfter(-1);
    if (reply == expected && !EndedByAllocationFailure()) {
      EXPECT_EQ(IsServerRunning(), 1);
      break;
    }
    ++failures;
    ASSERT_TRUE(WaitForServerEnd());
    EXPECT_EQ(RecordedEndCodes(), std::vector<int>{1});
    EXPECT_TRUE(EndedByAllocationFailure());
    ASSERT_FALSE(RecordedIcons().empty());
    EXPECT_EQ(RecordedIcons().back(), kIconStopped);
    EXPECT_EQ(expected.compare(0, reply.size(), reply), 0) << "a reply was cut: " << reply;
    EXPECT_TRUE(ListLockIsFree());
    StopServer();
    EXPECT_FALSE(ConnectLoopback(BoundPort()).Valid());
    // A failing candidate text closes its dictionary; the UI reopens the list.
    ASSERT_EQ(OpenDictionaryList(CurrentDictionaryList()).status, 0);
  }
  EXPECT_GT(failures, 2) << "the sweep never reached the lookups";
  EXPECT_EQ(IsServerRunning(), 1) << "no run got through without a failure";
}

int OpenFailingAfter(void* context) {
  auto* work = static_cast<std::pair<Dictionary*, std::string>*>(context);
  return OpenDictionary(work->first, work->second);
}

// Opening by scan or from the index, whatever allocation fails (tables, scan buffer, index image,
// probe cache) the Dictionary is left closed with nothing held, and opens normally afterwards.
TEST_F(AllocationFailureTest, OpeningFailsCleanlyAtEveryAllocation) {
  for (bool withIndex : {false, true}) {
    SCOPED_TRACE(withIndex ? "from the index" : "by scan");
    long failures = 0;
    for (long successes = 0; successes < kMaxSweep; ++successes) {
      SCOPED_TRACE("allocations before the failure: " + std::to_string(successes));
      ::unlink(IndexPathFor(first).c_str());
      if (withIndex) {
        Dictionary scanned;
        ASSERT_EQ(OpenDictionary(&scanned, first), 0);
        CloseDictionary(&scanned);
      }
      StartRecording();
      Dictionary d;
      std::pair<Dictionary*, std::string> work{&d, first};
      int result = -1;
      std::thread opener([&] {
        FailAllocationAfter(successes);
        result = RunEndableThread(OpenFailingAfter, &work);
        FailAllocationAfter(-1);
      });
      opener.join();
      if (!EndedByAllocationFailure()) {
        EXPECT_EQ(result, 0);
        CloseDictionary(&d);
        break;
      }
      ++failures;
      EXPECT_EQ(result, 1);
      EXPECT_FALSE(d.file.Valid());
      EXPECT_EQ(d.nasiTable, nullptr);
      EXPECT_EQ(d.ariTable, nullptr);
      EXPECT_EQ(d.cache, nullptr);
      EXPECT_EQ(RecordedIcons(), std::vector<int>{kIconStopped});
      ASSERT_EQ(OpenDictionary(&d, first), 0);
      std::size_t length = 0;
      char* text = LookupCandidates(&d, "r7 ", 3, &length);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text, length), "/c7");
      std::free(text);
      CloseDictionary(&d);
    }
    EXPECT_GT(failures, 2);
  }
}

int ReloadCurrentList(void*) {
  return OpenDictionaryList(CurrentDictionaryList()).status;
}

// Reopening the current list (as after the list dialog) on a thread that meets a failing
// allocation ends that thread only: the lock is free and the list can be loaded again.
TEST_F(AllocationFailureTest, ReloadingTheListLeavesTheLockFreeAtEveryAllocation) {
  UseBothDictionaries();
  long failures = 0;
  for (long successes = 0; successes < kMaxSweep; ++successes) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(successes));
    CloseDictionaries(CurrentDictionaryList());
    StartRecording();
    int result = -1;
    std::thread loader([&] {
      FailAllocationAfter(successes);
      result = RunEndableThread(ReloadCurrentList, nullptr);
      FailAllocationAfter(-1);
    });
    loader.join();
    EXPECT_TRUE(ListLockIsFree());
    if (!EndedByAllocationFailure()) {
      EXPECT_EQ(result, 0);
      break;
    }
    ++failures;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(OpenDictionaryList(CurrentDictionaryList()).status, 0);
  }
  EXPECT_GT(failures, 2);
}

}  // namespace

namespace {

// Looks up "r1 " in every dictionary of the current list; the candidate text is the only
// allocation.
int LookUpInCurrentList(void*) {
  ForEachCurrentDictionary([](const DictionaryNode& node) {
    if (node.dictionary == nullptr) return true;
    std::size_t length = 0;
    std::free(LookupCandidates(node.dictionary, "r1 ", 3, &length));
    return true;
  });
  return 0;
}

// A lookup whose candidate text cannot be allocated closes its dictionary, while other threads
// look the same dictionary up: it is closed only once they have left it, never under them.
TEST_F(AllocationFailureTest, FailedLookupClosesItsDictionaryOnlyOnceNoOtherLookupIsInIt) {
  UseBothDictionaries();
  Dictionary* failing = CurrentDictionaryList()->dictionary;
  std::atomic<bool> stop{false};
  std::atomic<long> walks{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      // Misses allocate nothing, so the failing allocation is the other thread's.
      while (!stop.load()) {
        ForEachCurrentDictionary([](const DictionaryNode& node) {
          std::size_t length = 0;
          if (node.dictionary != nullptr) {
            EXPECT_EQ(LookupCandidates(node.dictionary, "r0x ", 4, &length), nullptr);
          }
          return true;
        });
        walks.fetch_add(1);
      }
    });
  }
  int result = -1;
  std::thread failingThread([&] {
    while (walks.load() < 1000) std::this_thread::yield();  // the readers are at work
    FailAllocationAfter(0);
    result = RunEndableThread(LookUpInCurrentList, nullptr);
    FailAllocationAfter(-1);
  });
  failingThread.join();
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(EndedByAllocationFailure());
  EXPECT_FALSE(failing->file.Valid());
  EXPECT_EQ(failing->nasiTable, nullptr);
  EXPECT_TRUE(ListLockIsFree());
  EXPECT_EQ(OpenDictionaryList(CurrentDictionaryList()).status, 0);
  EXPECT_EQ(RunEndableThread(LookUpInCurrentList, nullptr), 0);
}

}  // namespace

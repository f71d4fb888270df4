#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/alloc_for_testing.h"
#include "common/tray.h"
#include "dict/dictionary.h"
#include "dict/dictionary_store.h"
#include "dict/internal/index_file.h"
#include "dict/internal/jisyo_source.h"
#include "dict/lookup.h"
#include "server/server.h"
#include "tests/hardening/hardening_support.h"
#include "tests/support/test_env.h"
#include "tests/support/version_reply.h"

namespace kanadamari {

namespace {

// Sweeps never need more: the longest path below makes a few dozen allocations.
constexpr long kMaxSweep = 400;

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

class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    first = dir.Write("first.jisyo", FirstDictionary());
    second = dir.Write("second.jisyo", kSecondDictionary);
    StartRecording();
    RecordServerEnds(&server);
  }
  void TearDown() override {
    FailAllocationAfter(-1);
    server.Stop();
    StopRecording();
  }

  void UseBothDictionaries() {
    store.Reload({first, second});
    ASSERT_EQ(store.Current()->Answering(), 2);
    options.store = &store;
    options.env = SharedTestEnv();
  }

  TempDir dir;
  DictionaryStore store;
  ServerOptions options;
  Server server;  // declared after the store it answers from, so it stops first
  std::string first;
  std::string second;
};

// Whatever allocation of the serving path fails, the server thread ends with 1 and its sockets
// closed, the tray shows the stopped image, the client has received only whole replies, and the
// server starts again on the same dictionaries, which stayed open.
TEST_F(AllocationFailureTest, ServingSurvivesAFailureAtEveryAllocation) {
  UseBothDictionaries();
  const std::string requests = "1r1 1r299 21nothing 1both 1zz 1r42 ";
  const std::string expected = std::string("1/c1/\n1/c299/\n") + kExpectedVersionReply +
                               "4\n1/one/two/\n" + "1/Z/\n1/c42/\n";
  long failures = 0;
  for (long successes = 0; successes < kMaxSweep; ++successes) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(successes));
    ASSERT_TRUE(server.Start(0, options));
    ASSERT_EQ(server.WaitUntilReady(5000), ServerReady::kListening);
    UniqueFd client = ConnectLoopback(server.BoundPort());
    ASSERT_TRUE(client.Valid());
    StartRecording();
    RecordServerEnds(&server);
    FailAllocationAfter(successes);
    SendAll(client.Get(), requests);
    std::string reply = ReceiveExactly(client.Get(), expected.size());
    FailAllocationAfter(-1);
    if (reply == expected && !EndedByAllocationFailure()) {
      EXPECT_TRUE(server.Running());
      break;
    }
    ++failures;
    ASSERT_TRUE(WaitForServerEnd());
    EXPECT_EQ(RecordedEnds(), std::vector<ServerEnd>{ServerEnd::kFailed});
    EXPECT_TRUE(EndedByAllocationFailure());
    ASSERT_FALSE(RecordedIcons().empty());
    EXPECT_EQ(RecordedIcons().back(), kIconStopped);
    EXPECT_EQ(expected.compare(0, reply.size(), reply), 0) << "a reply was cut: " << reply;
    server.Stop();
    EXPECT_FALSE(ConnectLoopback(server.BoundPort()).Valid());
  }
  EXPECT_GT(failures, 2) << "the sweep never reached the lookups";
  EXPECT_TRUE(server.Running()) << "no run got through without a failure";
}

int OpenFailingAfter(void* context) {
  auto* work = static_cast<std::pair<Dictionary*, std::string>*>(context);
  return OpenDictionary(work->first, work->second) == OpenError{} ? 0 : 1;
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
        ASSERT_EQ(OpenDictionary(&scanned, first), OpenError{});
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
      ASSERT_EQ(OpenDictionary(&d, first), OpenError{});
      CandidateText text = LookupCandidates(&d, "r7 ", 3);
      ASSERT_NE(text.bytes, nullptr);
      EXPECT_EQ(text.View(), "/c7");
      CloseDictionary(&d);
    }
    EXPECT_GT(failures, 2);
  }
}

// Reloading a changed list (as after the list dialog) on a thread that meets a failing
// allocation ends that thread only: the list before goes on answering, and the next reload works.
TEST_F(AllocationFailureTest, ReloadThatFailsToAllocateLeavesTheListBeforeAtEveryAllocation) {
  store.Reload({second});
  long failures = 0;
  for (long successes = 0; successes < kMaxSweep; ++successes) {
    SCOPED_TRACE("allocations before the failure: " + std::to_string(successes));
    StartRecording();
    int result = -1;
    std::thread loader([&] {
      FailAllocationAfter(successes);
      result = RunEndableThread(
          [](void* context) {
            static_cast<DictionaryStore*>(context)->Reload({std::string(), std::string()});
            return 0;
          },
          &store);
      FailAllocationAfter(-1);
    });
    loader.join();
    if (!EndedByAllocationFailure()) {
      EXPECT_EQ(result, 0);
      break;
    }
    ++failures;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(store.Texts(), std::vector<std::string>{second});
    EXPECT_EQ(store.Current()->Answering(), 1);
  }
  store.Reload({first, second});
  EXPECT_EQ(store.Current()->Answering(), 2);
}

}  // namespace

namespace {

// Looks up "r1 " in every dictionary of the list; the candidate text is the only allocation.
int LookUpInList(void* context) {
  ClientCandidates found;
  SnapshotRef list =
      static_cast<DictionaryStore*>(context)->Current();  // held while its entries are read
  for (const StoreEntry& entry : list->entries) {
    entry.source->Lookup("r1 ", TextEncoding::kEuc, nullptr, &found);
  }
  return 0;
}

// A lookup whose candidate text cannot be allocated ends its thread, while other threads look
// the same dictionary up: the dictionary, shared by them, stays open and answers them.
TEST_F(AllocationFailureTest, FailedLookupEndsItsThreadAndLeavesTheDictionaryToTheOthers) {
  UseBothDictionaries();
  std::atomic<bool> stop{false};
  std::atomic<long> walks{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      // Misses allocate nothing, so the failing allocation is the other thread's.
      ClientCandidates found;
      while (!stop.load()) {
        SnapshotRef list = store.Current();  // held while its entries are read
        for (const StoreEntry& entry : list->entries) {
          EXPECT_FALSE(entry.source->Lookup("r0x ", TextEncoding::kEuc, nullptr, &found));
        }
        walks.fetch_add(1);
      }
    });
  }
  int result = -1;
  std::thread failingThread([&] {
    while (walks.load() < 1000) std::this_thread::yield();  // the readers are at work
    FailAllocationAfter(0);
    result = RunEndableThread(LookUpInList, &store);
    FailAllocationAfter(-1);
  });
  failingThread.join();
  stop.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(EndedByAllocationFailure());
  EXPECT_EQ(RunEndableThread(LookUpInList, &store), 0);
  ClientCandidates found;
  ASSERT_TRUE(
      store.Current()->entries[0].source->Lookup("r1 ", TextEncoding::kEuc, nullptr, &found));
  EXPECT_EQ(found.text, "/c1");
}

}  // namespace

}  // namespace kanadamari

#include "dict/store_follower.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

std::string Answer(const DictionaryStore& store) {
  ClientCandidates found;
  SnapshotRef list = store.Current();  // held while its entries are read
  for (const StoreEntry& entry : list->entries) {
    if (entry.source != nullptr &&
        entry.source->Lookup("kana ", TextEncoding::kEuc, nullptr, &found)) {
      return std::string(found.text);
    }
  }
  return "<none>";
}

// Changes the follower reports, kept for the test; each one wakes the waits below.
class Reports {
 public:
  ChangeReporter Reporter() {
    return [this](const StoreChange& change) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.push_back(DescribeChange(change));
      changed_.notify_all();
    };
  }
  // Waits, bounded, until `done` holds, looking again after each report.
  bool Eventually(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), done);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

class StoreFollowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiagnosticSink([](const std::string&, long) {});
    path = dir.Write("SKK-JISYO.followed", OneEntryDictionary("old"));
    store.Reload({path});
  }
  void TearDown() override { SetDiagnosticSink(nullptr); }
  TempDir dir;
  std::string path;
  DictionaryStore store;
  Reports reports;
};

// A rename over the dictionary and a rewrite in place are each reopened once, with one line each,
// however many events the writes made.
TEST_F(StoreFollowerTest, ReplacedOrRewrittenDictionaryIsReopenedOnceWithOneLine) {
  StoreFollower follower(&store, reports.Reporter(), 200, 60000);
  ASSERT_TRUE(follower.Watching());
  ASSERT_TRUE(ReplaceByRename(path, OneEntryDictionary("renamed")));
  EXPECT_TRUE(reports.Eventually([&] { return Answer(store) == "/renamed"; })) << Answer(store);
  ASSERT_TRUE(RewriteInPlace(path, OneEntryDictionary("rewritten in place")));
  EXPECT_TRUE(reports.Eventually([&] { return Answer(store) == "/rewritten in place"; }));
  EXPECT_EQ(reports.Lines(), (std::vector<std::string>{"reopened " + path, "reopened " + path}));
}

// The stamp check alone (no event about the name: the follower watches only what the list held
// when the change came) finds a dictionary that appeared later.
TEST_F(StoreFollowerTest, StampCheckOpensADictionaryThatAppears) {
  std::string late = dir.path() + "/elsewhere/SKK-JISYO.late";
  store.Reload({path, late});
  StoreFollower follower(&store, reports.Reporter(), 50, 100);
  ASSERT_EQ(::mkdir((dir.path() + "/elsewhere").c_str(), 0700), 0);
  ASSERT_TRUE(WriteWholeFile(late, OneEntryDictionary("late")));
  EXPECT_TRUE(reports.Eventually([&] { return store.Current()->Answering() == 2; }));
  EXPECT_EQ(reports.Lines(), std::vector<std::string>{"opened " + late});
}

// A dictionary reached through a link is followed when the link's destination changes, and a
// dictionary removed from the list is no longer followed.
TEST_F(StoreFollowerTest, LinkDestinationIsFollowedAndARemovedDictionaryIsNot) {
  TempDir elsewhere;
  std::string real = elsewhere.Write("SKK-JISYO.real", OneEntryDictionary("real"));
  std::string link = dir.path() + "/SKK-JISYO.link";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  store.Reload({link});
  StoreFollower follower(&store, reports.Reporter(), 200, 60000);
  ASSERT_TRUE(ReplaceByRename(real, OneEntryDictionary("real, renewed")));
  EXPECT_TRUE(reports.Eventually([&] { return Answer(store) == "/real, renewed"; }));
  store.Reload({path});
  ASSERT_TRUE(ReplaceByRename(real, OneEntryDictionary("not followed")));
  ASSERT_TRUE(ReplaceByRename(path, OneEntryDictionary("followed")));
  EXPECT_TRUE(reports.Eventually([&] { return Answer(store) == "/followed"; }));
  EXPECT_EQ(reports.Lines(), (std::vector<std::string>{"reopened " + link, "reopened " + path}));
}

// Adds watches as the system does, but finds the watch limit reached for a directory named
// "unwatched".
class WatchLimitEnv : public Env {
 public:
  int AddInotifyWatch(int inotify, const char* directory, uint32_t mask) override {
    std::string name(directory);
    if (name.size() >= 9 && name.compare(name.size() - 9, 9, "unwatched") == 0) {
      errno = ENOSPC;
      return -1;
    }
    return Env::AddInotifyWatch(inotify, directory, mask);
  }
};

// A directory the watch limit leaves unwatched is said once, with its dictionaries, whatever
// changes of the list follow; those dictionaries are still followed by the stamp check.
TEST_F(StoreFollowerTest, DictionariesLeftToTheStampCheckAreSaidOnce) {
  std::vector<std::string> said;
  std::mutex lock;
  SetDiagnosticSink([&](const std::string& message, long) {
    std::lock_guard<std::mutex> guard(lock);
    said.push_back(message);
  });
  ASSERT_EQ(::mkdir((dir.path() + "/unwatched").c_str(), 0700), 0);
  std::string first = dir.Write("unwatched/SKK-JISYO.first", OneEntryDictionary("first"));
  std::string second = dir.Write("unwatched/SKK-JISYO.second", OneEntryDictionary("second"));
  store.Reload({path, first, second});
  WatchLimitEnv watchLimit;
  StoreFollower follower(&store, reports.Reporter(), 50, 100, &watchLimit);
  ASSERT_TRUE(WriteWholeFile(first + ".unrelated", "x"));
  store.Reload({second, first, path});  // a new list: its watches are followed again
  ASSERT_TRUE(ReplaceByRename(first, OneEntryDictionary("first, renewed")));
  auto renewed = [&] {
    SnapshotRef list = store.Current();
    ClientCandidates found;
    return list->entries[1].source->Lookup("kana ", TextEncoding::kEuc, nullptr, &found) &&
           found.text == "/first, renewed";
  };
  EXPECT_TRUE(reports.Eventually(renewed));
  SetDiagnosticSink([](const std::string&, long) {});
  EXPECT_EQ(reports.Lines(), std::vector<std::string>{"reopened " + first});
  EXPECT_EQ(said, std::vector<std::string>{
                      "cannot watch for changes (the inotify watch limit is reached: raise "
                      "fs.inotify.max_user_watches); followed only by the stamp check every 100 "
                      "ms: " +
                      first + " " + second});
}

}  // namespace

}  // namespace kanadamari

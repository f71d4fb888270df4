#include "dict/dictionary_follow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "dict/dictionary.h"
#include "dict/dictionary_list.h"
#include "tests/dict/dict_test_support.h"

namespace {

std::string Dictionary(const std::string& candidates) {
  return ";; okuri-ari entries.\n;; okuri-nasi entries.\nkana /" + candidates + "/\n";
}

// The answer of the current list's first dictionary.
std::string Answer() {
  std::string answer = "<none>";
  ForEachCurrentDictionary([&](const DictionaryNode& node) {
    if (node.dictionary != nullptr) answer = Lookup(node.dictionary, "kana");
    return false;
  });
  return answer;
}

// Reports from any thread, kept for the test; each one wakes the waits below.
std::mutex g_reportsLock;
std::condition_variable g_reported;
std::vector<std::string> g_reports;

void Record(const ReopenReport& report) {
  std::lock_guard<std::mutex> guard(g_reportsLock);
  g_reports.push_back(DescribeReopen(report));
  g_reported.notify_all();
}

std::vector<std::string> Reports() {
  std::lock_guard<std::mutex> guard(g_reportsLock);
  return g_reports;
}

// Waits, bounded, until `done` holds, looking again after each report of a reopen.
bool Eventually(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(g_reportsLock);
  return g_reported.wait_for(lock, std::chrono::seconds(10), done);
}

// Edits that leave the open descriptor reading a torn or an old file.
void RewriteInPlace(const std::string& path, const std::string& contents) {
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  std::FILE* file = std::fopen(path.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  std::fwrite(contents.data(), 1, contents.size(), file);
  std::fclose(file);
}

void RenameOver(const std::string& path, const std::string& contents) {
  ASSERT_TRUE(WriteWholeFile(path + ".new", contents));
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

class FollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiagnosticSink([](const std::string&, long) {});
    path = dir.Write("SKK-JISYO.followed", Dictionary("old"));
    DictionaryNode* list = AppendDictionary(nullptr, path);
    ASSERT_EQ(OpenDictionaryList(list).status, 0);
    SwapCurrentDictionaryList(list);
    std::lock_guard<std::mutex> guard(g_reportsLock);
    g_reports.clear();
  }
  void TearDown() override {
    SetFollowingDictionaries(false, nullptr);
    ResetDictionaryListState();
    SetDiagnosticSink(nullptr);
  }
  TempDir dir;
  std::string path;
};

// The check finds what no event reported: an edit in place (truncated, then appended to) or a
// replacement, and the same file unchanged is left alone.
TEST_F(FollowTest, CheckReopensWhatChangedOnDisk) {
  SetFollowingDictionaries(true, Record);
  struct Case {
    const char* name;
    void (*change)(const std::string&, const std::string&);
  } cases[] = {{"rewritten in place", RewriteInPlace}, {"renamed over", RenameOver}};
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string candidates = "v" + std::to_string(++version) + "/longer than before";
    c.change(path, Dictionary(candidates));
    CheckDictionariesNow();
    EXPECT_EQ(Answer(), "/" + candidates);
    CheckDictionariesNow();
  }
  EXPECT_EQ(Reports(), (std::vector<std::string>{"reopened " + path, "reopened " + path}));
}

// A change that does not open is reported once, the open file goes on serving, and the path is
// reopened once it holds a dictionary again.
TEST_F(FollowTest, ChangeThatFailsToOpenIsReportedOnceAndKept) {
  SetFollowingDictionaries(true, Record);
  ASSERT_EQ(::rename(path.c_str(), (path + ".old").c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  CheckDictionariesNow();
  CheckDictionariesNow();
  EXPECT_EQ(Answer(), "/old");
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  RenameOver(path, Dictionary("new"));
  CheckDictionariesNow();
  EXPECT_EQ(Answer(), "/new");
  EXPECT_EQ(Reports(), (std::vector<std::string>{
                           path + ": is a directory; still serving the version opened before",
                           "reopened " + path}));
}

TEST_F(FollowTest, NothingIsCheckedWhileFollowingIsOff) {
  RenameOver(path, Dictionary("new"));
  CheckDictionariesBeforeAnswer();
  EXPECT_EQ(Answer(), "/old");
}

// The watcher reopens a dictionary replaced the usual ways without any query or signal.
TEST_F(FollowTest, WatcherReopensAReplacedOrRewrittenDictionary) {
  DictionaryWatcher watcher(Record, 50);
  ASSERT_TRUE(watcher.Watching());
  RenameOver(path, Dictionary("renamed"));
  EXPECT_TRUE(Eventually([] { return Answer() == "/renamed"; })) << Answer();
  RewriteInPlace(path, Dictionary("rewritten in place"));
  EXPECT_TRUE(Eventually([] { return Answer() == "/rewritten in place"; })) << Answer();
  for (const std::string& report : Reports()) EXPECT_EQ(report, "reopened " + path);
}

// While the list is edited its dictionaries are closed and no query may find anything: a closed
// dictionary is not reopened, by the watcher or by the check. A path that never opened waits for
// a reload too.
TEST_F(FollowTest, OnlyOpenDictionariesAreFollowed) {
  std::string other = dir.Write("SKK-JISYO.other", Dictionary("other"));
  std::string late = dir.path() + "/SKK-JISYO.late";
  ResetDictionaryListState();
  DictionaryNode* list =
      AppendDictionary(AppendDictionary(AppendDictionary(nullptr, path), other), late);
  ASSERT_EQ(OpenDictionaryList(list).status, 0);
  SwapCurrentDictionaryList(list);
  SetFollowingDictionaries(true, Record);
  DictionaryWatcher watcher(Record, 50);
  ASSERT_TRUE(watcher.Watching());
  CloseDictionary(list->dictionary);  // the list is current, but no query runs in this test
  RenameOver(path, Dictionary("new"));
  RenameOver(late, Dictionary("late"));
  CheckDictionariesNow();
  // The other one's change comes last, so once it is reported the others' were seen too.
  RenameOver(other, Dictionary("other, renewed"));
  EXPECT_TRUE(Eventually([] { return g_reports.size() == 1; }));  // g_reportsLock is held
  EXPECT_EQ(Reports(), std::vector<std::string>{"reopened " + other});
  EXPECT_EQ(Answer(), "<none>");
  EXPECT_EQ(list->next->next->dictionary, nullptr);
}

// A dictionary reached through a link is followed when the link's destination changes.
TEST_F(FollowTest, WatcherFollowsTheDestinationOfALink) {
  TempDir elsewhere;
  std::string real = elsewhere.Write("SKK-JISYO.real", Dictionary("real"));
  std::string link = dir.path() + "/SKK-JISYO.link";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ResetDictionaryListState();
  DictionaryNode* list = AppendDictionary(nullptr, link);
  ASSERT_EQ(OpenDictionaryList(list).status, 0);
  SwapCurrentDictionaryList(list);
  DictionaryWatcher watcher(Record, 50);
  ASSERT_TRUE(watcher.Watching());
  RenameOver(real, Dictionary("real, renewed"));
  EXPECT_TRUE(Eventually([] { return Answer() == "/real, renewed"; })) << Answer();
}

}  // namespace

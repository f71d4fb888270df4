#include "dict/dictionary_reopen.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "dict/dictionary.h"
#include "dict/dictionary_list.h"
#include "tests/dict/dict_test_support.h"

namespace {

std::string Dictionary(const std::string& candidate) {
  return ";; okuri-ari entries.\n;; okuri-nasi entries.\nkana /" + candidate + "/\n";
}

// The joined candidates of every dictionary of the current list, as a query sees them.
std::string Answer(const std::string& reading) {
  std::string joined;
  ForEachCurrentDictionary([&](const DictionaryNode& node) {
    if (node.dictionary == nullptr) return true;
    std::string text = Lookup(node.dictionary, reading);
    if (text != "<none>") joined += text;
    return true;
  });
  return joined;
}

// Replaces the file by a rename, as an upgrade does: its open descriptors keep the old contents.
void Replace(const std::string& path, const std::string& contents) {
  ASSERT_TRUE(WriteWholeFile(path + ".new", contents));
  ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

// While it lives, the process cannot open another file.
class NoMoreDescriptors {
 public:
  NoMoreDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = ::dup(0);
    ::close(highest);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(highest);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

class ReopenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiagnosticSink([](const std::string&, long) {});
    a = dir.Write("a.jisyo", Dictionary("A1"));
    b = dir.Write("b.jisyo", Dictionary("B1"));
    DictionaryNode* list = AppendDictionary(AppendDictionary(nullptr, a), b);
    ASSERT_EQ(OpenDictionaryList(list).status, 0);
    SwapCurrentDictionaryList(list);
  }
  void TearDown() override {
    ResetDictionaryListState();
    SetDiagnosticSink(nullptr);
  }
  TempDir dir;
  std::string a, b;
};

// A dictionary that is briefly unavailable when the list is reloaded (renamed away for an upgrade,
// a directory or FIFO in its place, not yet a dictionary, no descriptor left) goes on being
// served from its open file, and the report says why; the others are reopened.
TEST_F(ReopenTest, DictionaryThatFailsToReopenIsKeptWithTheTrueReason) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    const char* reason;
  } cases[] = {
      {"renamed away", [&] { ::rename(a.c_str(), (a + ".old").c_str()); },
       "no such file or directory"},
      {"a directory", [&] { ::rename(a.c_str(), (a + ".old").c_str()), ::mkdir(a.c_str(), 0700); },
       "is a directory"},
      {"a FIFO", [&] { ::rename(a.c_str(), (a + ".old").c_str()), ::mkfifo(a.c_str(), 0600); },
       "not a regular file"},
      {"not a dictionary yet", [&] { Replace(a, "half writ"); }, "not an SKK dictionary"},
      {"no descriptor left", [] {}, "too many open files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Answer("kana"), "/A1/B1");
    c.breakIt();
    Replace(b, Dictionary("B2"));
    std::vector<ReopenReport> reports;
    if (std::string(c.name) == "no descriptor left") {
      NoMoreDescriptors limit;
      reports = ReopenAllDictionaries();
    } else {
      reports = ReopenAllDictionaries();
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].outcome, ReopenOutcome::kKept);
    EXPECT_EQ(DescribeOpenError(reports[0].error), c.reason);
    EXPECT_EQ(DescribeReopen(reports[0]),
              a + ": " + c.reason + "; still serving the version opened before");
    bool outOfDescriptors = std::string(c.name) == "no descriptor left";
    EXPECT_EQ(reports[1].outcome,
              outOfDescriptors ? ReopenOutcome::kKept : ReopenOutcome::kReopened);
    EXPECT_EQ(Answer("kana"), outOfDescriptors ? "/A1/B1" : "/A1/B2");

    // Back in place, it is reopened.
    ::rmdir(a.c_str());
    ::unlink(a.c_str());
    ::unlink((a + ".old").c_str());
    Replace(a, Dictionary("A1"));
    Replace(b, Dictionary("B1"));
    reports = ReopenAllDictionaries();
    EXPECT_EQ(reports[0].outcome, ReopenOutcome::kReopened);
    EXPECT_EQ(Answer("kana"), "/A1/B1");
  }
}

// A dictionary rewritten in place that does not open yet (half written) has its own file changed
// under its tables: it answers nothing, rather than torn replies, until it reopens.
TEST_F(ReopenTest, DictionaryRewrittenInPlaceIntoNoDictionaryAnswersNothing) {
  ASSERT_TRUE(WriteWholeFile(a, ";; okuri-ari entries.\n;; okuri-nasi entrieX.\nkana /X1/\n"));
  std::vector<ReopenReport> reports = ReopenAllDictionaries();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].outcome, ReopenOutcome::kEmptied);
  EXPECT_EQ(DescribeReopen(reports[0]),
            a + ": not an SKK dictionary; answering nothing until it reopens");
  EXPECT_EQ(Answer("kana"), "/B1");
  ASSERT_TRUE(WriteWholeFile(a, Dictionary("A2")));
  reports = ReopenAllDictionaries();
  EXPECT_EQ(reports[0].outcome, ReopenOutcome::kReopened);
  EXPECT_EQ(Answer("kana"), "/A2/B1");
}

// A path that never opened stays without a Dictionary until it opens.
TEST_F(ReopenTest, PathThatNeverOpenedIsServedOnceItOpens) {
  std::string late = dir.path() + "/late.jisyo";
  AppendToCurrentDictionaryList(late);
  std::vector<ReopenReport> reports = ReopenAllDictionaries();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(DescribeReopen(reports[2]), late + ": no such file or directory; not served");
  WriteWholeFile(late, Dictionary("L"));
  reports = ReopenAllDictionaries();
  EXPECT_EQ(reports[2].outcome, ReopenOutcome::kReopened);
  EXPECT_EQ(Answer("kana"), "/A1/B1/L");
}

// Lookups on other threads while dictionaries are reopened see either version, never a freed
// Dictionary (the sanitizer builds catch a use after free or a race).
TEST_F(ReopenTest, ReopenIsSafeWithConcurrentLookups) {
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::string answer = Answer("kana");
        if (answer != "/A1/B1" && answer != "/A2/B1" && answer != "/A1/B2" && answer != "/A2/B2")
          bad.fetch_add(1);
      }
    });
  }
  for (int round = 0; round < 40; ++round) {
    std::string version = round % 2 == 0 ? "2" : "1";
    Replace(a, Dictionary("A" + version));
    Replace(b, Dictionary("B" + version));
    for (const ReopenReport& report : ReopenAllDictionaries()) {
      EXPECT_EQ(report.outcome, ReopenOutcome::kReopened) << report.path;
    }
    EXPECT_EQ(Answer("kana"), "/A" + version + "/B" + version);
  }
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace

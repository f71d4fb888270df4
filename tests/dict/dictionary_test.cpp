/*
 * Opens real files in a temporary directory and checks what an opening leaves behind: the
 * encoding, the two offset tables, the index file beside the dictionary, and the failure returned.
 * Process-level counters tell a scan of the text from a read of the index, since both give the
 * same tables. Messages go to a sink owned by the fixture, so a test can also require silence. The
 * last test makes allocations fail on a worker thread, then opens the same Dictionary again to
 * show that nothing stale was left in it.
 */
#include "dict/dictionary.h"
#include "dict/dictionary_for_testing.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/alloc_for_testing.h"
#include "common/log.h"
#include "common/tray.h"
#include "dict/internal/index_file.h"
#include "dict/lookup.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

class OpenDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each message is stored as its text, a space and its code, for example "error dictionary too
    // large 0". Later comparisons rely on this form.
    SetDiagnosticSink([this](const std::string& m, long code) {
      diagnostics.push_back(m + " " + std::to_string(code));
    });
    ResetDictionaryOpenCounters();
  }
  // The sink captures this fixture, so it must be removed before the fixture is destroyed. The
  // allocation limit and icon hook would likewise carry over into the next test.
  void TearDown() override {
    SetDiagnosticSink(nullptr);
    FailAllocationAfter(-1);
    SetTrayIconHook(nullptr);
  }
  TempDir dir;
  std::vector<std::string> diagnostics;
};

TEST_F(OpenDictionaryTest, DecidesTheEncodingAtEveryOpening) {
  // Both headers and one entry, without a coding tag. The cases show the precedence: a tag wins
  // over a ".utf8" name, a ".utf8" name counts when there is no tag, and EUC is the result when
  // there is neither.
  const std::string body = ";; okuri-ari entries.\n;; okuri-nasi entries.\na /A/\n";
  struct Case {
    const char* name;
    std::string text;
    TextEncoding expected;
  } cases[] = {
      {"tagged", ";; -*- coding: utf-8 -*-\n" + body, TextEncoding::kUtf8},
      {"SKK-JISYO.named.utf8", body, TextEncoding::kUtf8},
      {"tagged-euc.utf8", ";; -*- coding: euc-jis-2004 -*-\n" + body, TextEncoding::kEuc},
      {"plain", body, TextEncoding::kEuc},
  };
  for (const Case& c : cases) {
    std::string path = dir.Write(c.name, c.text);
    // The first opening scans, the second reads the index: both find the encoding.
    for (int opening = 0; opening < 2; ++opening) {
      ScopedDictionary d;
      // Starts from the wrong encoding, so an opening that left the field alone would fail the
      // check.
      d.dictionary.encoding =
          c.expected == TextEncoding::kEuc ? TextEncoding::kUtf8 : TextEncoding::kEuc;
      ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{}) << c.name;
      EXPECT_EQ(d.dictionary.encoding, c.expected) << c.name << " opening " << opening;
    }
  }
  // Four cases, each opened twice, with only the second opening served by the index: 4 reads.
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 4);
}

TEST_F(OpenDictionaryTest, SmallDictionaryGivesBothTablesAndIndex) {
  std::string path = dir.Write("SKK-JISYO.small", SmallDictionary());
  ASSERT_EQ(ReadWholeFile(path).size(), 146u);
  ScopedDictionary d;
  ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
  // Okuri-ari offsets come first. Each table ends with the end of its section, so two entries give
  // 3 offsets and three entries give 4; the final 146 is the file size.
  Tables expected{{33, 48, 60}, {83, 103, 121, 146}};
  EXPECT_EQ(TablesOf(d.dictionary), expected);
  EXPECT_EQ(d.dictionary.ariCount, 3u);
  EXPECT_EQ(d.dictionary.nasiCount, 4u);
  // 4 bytes of magic, 8 of time, two 4-byte counts and 7 offsets of 4 bytes make 48, followed by
  // the trailer.
  EXPECT_EQ(ReadWholeFile(path + ".index").size(), 48u + kIndexTrailerSize);
  EXPECT_TRUE(diagnostics.empty());
}

// Files that are not there or are not regular files fail at once, without blocking on a FIFO,
// and say why through the result alone: the caller tells the user once.
TEST_F(OpenDictionaryTest, OnlyExistingRegularFilesOpen) {
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    OpenFailure failure;
  } cases[] = {
      {"missing", dir.path() + "/missing", OpenFailure::kNoSuchFile},
      {"directory", dir.path(), OpenFailure::kDirectory},
      {"FIFO", fifo, OpenFailure::kNotRegularFile},
      {"device", "/dev/zero", OpenFailure::kNotRegularFile},
      {"not a dictionary", dir.Write("text", "hello\n"), OpenFailure::kNotSkkDictionary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diagnostics.clear();
    ScopedDictionary d;
    EXPECT_EQ(OpenDictionary(d.get(), c.path), (OpenError{c.failure, 0}));
    EXPECT_FALSE(d.dictionary.file.Valid());
    EXPECT_EQ(d.dictionary.nasiTable, nullptr);
    EXPECT_TRUE(diagnostics.empty());
  }
}

TEST_F(OpenDictionaryTest, OpenDictionaryIsNotExaminedAgain) {
  std::string path = dir.Write("d", SmallDictionary());
  ScopedDictionary d;
  ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
  // With the name gone, a second opening by path would fail. Success shows that the open file is
  // kept, and the lookup below still reads through it.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(OpenDictionary(d.get(), path), OpenError{});
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 0);
  EXPECT_EQ(Lookup(d.get(), EucJp("かんじ")), EucJp("/漢字/監/幹"));
}

TEST_F(OpenDictionaryTest, ClosedDictionaryReopensFromItsIndex) {
  std::string path = dir.Write("d", SmallDictionary());
  ScopedDictionary d;
  ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
  CloseDictionary(d.get());
  EXPECT_FALSE(d.dictionary.file.Valid());
  EXPECT_EQ(d.dictionary.ariTable, nullptr);
  EXPECT_EQ(d.dictionary.cache, nullptr);
  ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 1);
  EXPECT_EQ(Lookup(d.get(), EucJp("しんかんせん")), EucJp("/新幹線/新"));
}

// Nothing is cut from a long path. A name too long for ".index" to be added cannot have an
// index, and is still usable.
TEST_F(OpenDictionaryTest, LongPathsOpenWhole) {
  std::string deep = dir.path();
  while (deep.size() < 1500) {
    // Components of 200 bytes stay under the usual 255-byte limit for one name while the whole
    // path grows past 1500.
    deep += "/" + std::string(200, 'p');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
  }
  std::string longPath = deep + "/SKK-JISYO.small";
  dir.Write(longPath.substr(dir.path().size() + 1), SmallDictionary());
  // 250 bytes fit in a directory entry, but 256 with ".index" do not.
  std::string longName = dir.Write(std::string(250, 'n'), SmallDictionary());
  for (const std::string& path : {longPath, longName}) {
    ScopedDictionary d;
    ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
    EXPECT_EQ(Lookup(d.get(), EucJp("かんじ")), EucJp("/漢字/監/幹"));
  }
  EXPECT_EQ(ReadWholeFile(IndexPathFor(longPath)).size(), 48u + kIndexTrailerSize);
}

// 32-bit offsets cannot describe a larger file: it is refused rather than wrapped.
TEST_F(OpenDictionaryTest, FileBeyondThirtyTwoBitOffsetsIsRefused) {
  std::string path = dir.Write("huge", SmallDictionary());
  // Extends the file without writing data. Cut to 32 bits, the size 2^32 + 10 would look like 10.
  if (::truncate(path.c_str(), (off_t{1} << 32) + 10) != 0) {
    GTEST_SKIP() << "the temporary directory cannot hold a sparse 4 GiB file";
  }
  ScopedDictionary d;
  EXPECT_EQ(OpenDictionary(d.get(), path), (OpenError{OpenFailure::kNotSkkDictionary, 0}));
  EXPECT_FALSE(d.dictionary.file.Valid());
  EXPECT_EQ(diagnostics, std::vector<std::string>{"error dictionary too large 0"});
}

struct FailingOpen {
  Dictionary* dictionary;
  std::string path;
  long successes;
};

// Arms the limit on the worker just before opening, so the count starts with the opening's own
// allocations.
int OpenWithFailingAllocation(void* context) {
  auto* work = static_cast<FailingOpen*>(context);
  FailAllocationAfter(work->successes);
  return OpenDictionary(work->dictionary, work->path) == OpenError{} ? 0 : 1;
}

std::vector<int> g_icons;

// A failing allocation while opening (a table growing, the scan buffer, the index tables)
// closes the Dictionary and ends the thread; the process goes on.
TEST_F(OpenDictionaryTest, FailingAllocationClosesTheDictionaryAndEndsTheThread) {
  std::vector<std::string> readings;
  std::string path = dir.Write("big", GeneratedDictionary(2000, 0, &readings));
  struct Case {
    const char* name;
    // Allocations that succeed before one fails: 0 fails the first, 3 fails the fourth.
    long successes;
    bool withIndex;
    const char* diagnostic;
  } cases[] = {
      {"first allocation", 0, false, "HeapAlloc error"},
      {"a growing table", 3, false, "HeapRerealloc error"},
      {"the index's second table", 1, true, "HeapAlloc error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(IndexPathFor(path).c_str());
    // Leaves an index on disk, so the opening under test takes its tables from there instead of
    // scanning.
    if (c.withIndex) {
      ScopedDictionary first;
      ASSERT_EQ(OpenDictionary(first.get(), path), OpenError{});
    }
    diagnostics.clear();
    g_icons.clear();
    SetTrayIconHook([](int id) { g_icons.push_back(id); });
    ScopedDictionary d;
    FailingOpen work{d.get(), path, c.successes};
    int result = 0;
    std::thread worker([&] { result = RunEndableThread(OpenWithFailingAllocation, &work); });
    worker.join();
    // Lifts the limit before the recovery opening below, which has to allocate.
    FailAllocationAfter(-1);
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(d.dictionary.file.Valid());
    EXPECT_EQ(d.dictionary.nasiTable, nullptr);
    EXPECT_EQ(d.dictionary.ariTable, nullptr);
    ASSERT_FALSE(diagnostics.empty());
    // Drops the code after the last space and compares only the text.
    EXPECT_EQ(diagnostics.front().substr(0, diagnostics.front().rfind(' ')), c.diagnostic);
    EXPECT_EQ(g_icons, std::vector<int>{kIconStopped});
    // The same Dictionary must open again after the failure. This also writes an index, which is
    // why each round starts by unlinking it.
    ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
    EXPECT_NE(Lookup(d.get(), readings[1234]), "<none>");
  }
}

}  // namespace

}  // namespace kanadamari

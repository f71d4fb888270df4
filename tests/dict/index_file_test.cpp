#include "dict/index_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/file_util.h"
#include "dict/dictionary.h"
#include "tests/dict/dict_test_support.h"

namespace {

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

uint64_t FileTimeOfPath(const std::string& path) {
  struct stat status;
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return FileTimeOf(status);
}

std::string SmallIndex(uint64_t time) {
  std::string index = "0162" + Le32(static_cast<uint32_t>(time)) + Le32(time >> 32) + Le32(4);
  for (uint32_t o : {83, 103, 121, 146}) index += Le32(o);
  index += Le32(3);
  for (uint32_t o : {33, 48, 60}) index += Le32(o);
  return index;
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Write("SKK-JISYO.small", SmallDictionary());
    SetFileTime(path, 1700000000);
    ResetDictionaryOpenCounters();
  }
  // Opens and closes the dictionary, checking a lookup on the way.
  void OpenOnce() {
    ScopedDictionary d;
    ASSERT_EQ(OpenDictionary(d.get(), path), 0);
    EXPECT_EQ(Lookup(d.get(), Euc("きょうと")), Euc("/京都府"));
    EXPECT_EQ(Lookup(d.get(), Euc("あk")), Euc("/開/明"));
  }
  TempDir dir;
  std::string path;
};

TEST_F(IndexTest, IndexFileHoldsTimeAndBothTablesByteForByte) {
  OpenOnce();
  EXPECT_EQ(ReadWholeFile(IndexPathFor(path)), SmallIndex(FileTimeOfPath(path)));
  // FILETIME of 1700000000 s after 1970: (1700000000 + 11644473600) x 10^7.
  EXPECT_EQ(FileTimeOfPath(path), 133444736000000000ULL);
}

TEST_F(IndexTest, UnchangedDictionaryOpensFromItsIndexAndATouchedOneIsScannedAgain) {
  OpenOnce();
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 1);
  SetFileTime(path, 1700000100);
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 2);
  EXPECT_EQ(ReadWholeFile(IndexPathFor(path)), SmallIndex(FileTimeOfPath(path)));
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 2);
}

TEST_F(IndexTest, DamagedIndexIsStaleAndRewritten) {
  const std::string good = SmallIndex(FileTimeOfPath(path));
  auto setWord = [&](std::size_t at, uint32_t v) {
    std::string s = good;
    s.replace(at, 4, Le32(v));
    return s;
  };
  struct Case {
    const char* name;
    std::string index;
  } cases[] = {
      {"empty", ""},
      {"shorter than its magic", "01"},
      {"wrong magic", "0161" + good.substr(4)},
      {"other last-write time", setWord(4, 12345)},
      {"truncated inside the tables", good.substr(0, 30)},
      {"truncated before the okuri-ari count", good.substr(0, 20)},
      {"trailing bytes", good + "x"},
      {"okuri-nasi count too large", setWord(12, 1000)},
      {"okuri-nasi count huge", setWord(12, 0xffffffffu)},
      {"okuri-ari count too large", setWord(32, 4)},
      {"okuri-ari count huge", setWord(32, 0x40000000u)},
      {"counts shifted but length right",
       setWord(12, 5).substr(0, 36) + Le32(2) + good.substr(40, 8)},
      {"offset past the end", setWord(28, 147)},
      {"okuri-ari offset past the end", setWord(44, 4000)},
      {"decreasing okuri-nasi offsets", setWord(20, 80)},
      {"decreasing okuri-ari offsets", setWord(40, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("SKK-JISYO.small.index", c.index);
    ResetDictionaryOpenCounters();
    OpenOnce();
    EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
    EXPECT_EQ(ReadWholeFile(IndexPathFor(path)), good);
  }
}

// An index that cannot be written leaves the dictionary usable; the next opening scans again.
TEST_F(IndexTest, UnwritableIndexLeavesTheDictionaryUsable) {
  ASSERT_EQ(::mkdir(IndexPathFor(path).c_str(), 0700), 0);
  dir.Write("SKK-JISYO.small.index/keep", "x");  // a non-empty directory cannot be replaced
  OpenOnce();
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 2);
}

// A replacement given the old file's time (cp -p, rsync -a, touch -r) keeps an index whose length,
// order and range all still fit; the dictionary's own bytes show that it is another file.
TEST_F(IndexTest, ReplacementWithTheSameTimeIsCheckedAgainstTheDictionary) {
  const std::string small = SmallDictionary();
  struct Case {
    const char* name;
    std::string replacement;
    bool indexStillHolds;  // the old tables are exactly those of a scan of the replacement
    std::string reading;
    std::string candidates;
  } cases[] = {
      {"every line moved by a longer first comment",
       Euc(";; a longer comment\n") + small.substr(11), false, Euc("きょうと"), Euc("/京都府")},
      {"the same size with entries of other lengths",
       Euc(";; comment\n;; okuri-ari entries.\nおおきk /大き/\nあk /開/明/\n"
           ";; okuri-nasi entries.\nかんじ /漢字/監/\nきょうと /京都府/都/\n"
           "しんかんせん /新幹線/新/\n"),
       false, Euc("きょうと"), Euc("/京都府/都")},
      {"entries appended", small + Euc("すし /寿司/\n"), false, Euc("すし"), Euc("/寿司")},
      {"an unterminated last line appended", small + Euc("すし /寿司/"), true, Euc("きょうと"),
       Euc("/京都府")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteWholeFile(path, small));
    SetFileTime(path, 1700000000);
    OpenOnce();
    ASSERT_TRUE(WriteWholeFile(path, c.replacement));
    SetFileTime(path, 1700000000);
    ResetDictionaryOpenCounters();
    ScopedDictionary d;
    ASSERT_EQ(OpenDictionary(d.get(), path), 0);
    EXPECT_EQ(GetDictionaryOpenCounters().indexReads, c.indexStillHolds ? 1 : 0);
    EXPECT_EQ(Lookup(d.get(), c.reading), c.candidates);
    ScopedDictionary scanned;
    scanned.dictionary.file = ReadOnlyFile::Open(path);
    ASSERT_EQ(ScanDictionary(scanned.get()), 0);
    EXPECT_EQ(TablesOf(d.dictionary), TablesOf(scanned.dictionary));
  }
}

// Anyone who can write the dictionary's directory can plant a link at the index path: it is
// replaced by a regular index, and neither written through nor read when it leads elsewhere.
TEST_F(IndexTest, LinkAtTheIndexPathNeverReachesAFileElsewhere) {
  TempDir elsewhere;
  const std::string goodIndex = SmallIndex(FileTimeOfPath(path));
  for (const std::string& victimContent : {std::string("precious"), goodIndex}) {
    SCOPED_TRACE(victimContent == goodIndex ? "a valid index elsewhere" : "another file");
    std::string victim = elsewhere.Write("victim", victimContent);
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    ::unlink(IndexPathFor(path).c_str());
    ASSERT_EQ(::symlink(victim.c_str(), IndexPathFor(path).c_str()), 0);
    ResetDictionaryOpenCounters();
    OpenOnce();
    EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
    EXPECT_EQ(ReadWholeFile(victim), victimContent);
    struct stat status;
    ASSERT_EQ(::lstat(IndexPathFor(path).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(ReadWholeFile(IndexPathFor(path)), goodIndex);
  }
}

// A link that stays in the directory (an index kept under another name) is read.
TEST_F(IndexTest, LinkWithinTheDirectoryIsRead) {
  dir.Write("SKK-JISYO.small.index.kept", SmallIndex(FileTimeOfPath(path)));
  ASSERT_EQ(::symlink("SKK-JISYO.small.index.kept", IndexPathFor(path).c_str()), 0);
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 1);
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 0);
}

TEST_F(IndexTest, IndexThatIsNotAFileIsIgnoredWithoutBlocking) {
  ASSERT_EQ(::mkfifo(IndexPathFor(path).c_str(), 0600), 0);
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
  // Replaced by the rename.
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 1);
}

}  // namespace

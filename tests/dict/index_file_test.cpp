#include "dict/internal/index_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "common/alloc.h"
#include "common/alloc_for_testing.h"
#include "common/file_util.h"
#include "dict/dictionary.h"
#include "dict/dictionary_for_testing.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

uint32_t Decode32At(const std::string& bytes, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

FileStatus StatusOfPath(const std::string& path) {
  FileStatus status;
  EXPECT_TRUE(StatPath(path, &status));
  return status;
}

std::string TrailerOf(const std::string& dictionaryPath) {
  unsigned char trailer[kIndexTrailerSize];
  EncodeIndexTrailer(StatusOfPath(dictionaryPath), trailer);
  return std::string(reinterpret_cast<const char*>(trailer), sizeof trailer);
}

// The small dictionary's index without its trailer.
std::string SmallTables(uint64_t time) {
  std::string index = "0162" + Le32(static_cast<uint32_t>(time)) + Le32(time >> 32) + Le32(4);
  for (uint32_t o : {83, 103, 121, 146}) index += Le32(o);
  index += Le32(3);
  for (uint32_t o : {33, 48, 60}) index += Le32(o);
  return index;
}

// The index of the small dictionary at `path` as it is now.
std::string SmallIndex(const std::string& path) {
  return SmallTables(StatusOfPath(path).modifiedTime) + TrailerOf(path);
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.Write("SKK-JISYO.small", SmallDictionary());
    SetModifiedTime(path, 1700000000);
    ResetDictionaryOpenCounters();
  }
  // Opens and closes the dictionary, checking a lookup on the way.
  void OpenOnce() {
    ScopedDictionary d;
    ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
    EXPECT_EQ(Lookup(d.get(), EucJp("きょうと")), EucJp("/京都府"));
    EXPECT_EQ(Lookup(d.get(), EucJp("あk")), EucJp("/開/明"));
  }
  TempDir dir;
  std::string path;
};

TEST_F(IndexTest, IndexFileHoldsTimeBothTablesAndTheTrailerByteForByte) {
  OpenOnce();
  EXPECT_EQ(ReadWholeFile(IndexPathFor(path)), SmallIndex(path));
  // The modified time 1700000000 s after 1970, in ticks: (1700000000 + 11644473600) x 10^7.
  EXPECT_EQ(StatusOfPath(path).modifiedTime, 133444736000000000ULL);
  FileStatus status = StatusOfPath(path);
  EXPECT_EQ(TrailerOf(path), "KMIX" + Le32(1) + Le32(146) + Le32(0) + Le32(status.inode) +
                                 Le32(status.inode >> 32) + Le32(status.changeTime) +
                                 Le32(status.changeTime >> 32));
}

TEST_F(IndexTest, UnchangedDictionaryOpensFromItsIndexAndATouchedOneIsScannedAgain) {
  OpenOnce();
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 1);
  SetModifiedTime(path, 1700000100);
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 2);
  EXPECT_EQ(ReadWholeFile(IndexPathFor(path)), SmallIndex(path));
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 2);
}

TEST_F(IndexTest, DamagedIndexIsStaleAndRewritten) {
  const std::string good = SmallIndex(path);
  const std::string trailer = TrailerOf(path);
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
      {"truncated inside the tables", good.substr(0, 30) + trailer},
      {"truncated before the okuri-ari count", good.substr(0, 20) + trailer},
      {"trailing bytes", good + "x"},
      {"bytes between the tables and the trailer", good.substr(0, 48) + "x" + trailer},
      {"without a trailer (an index of an earlier version of the program)",
       good.substr(0, good.size() - trailer.size())},
      {"a trailer of another version", good.substr(0, 48) + "KMIX" + Le32(2) + trailer.substr(8)},
      {"a trailer of another size", setWord(56, 147)},
      {"a trailer of another inode", setWord(64, Decode32At(trailer, 16) + 1)},
      {"a trailer of another status change time", setWord(72, Decode32At(trailer, 24) + 1)},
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

// A replacement given the old file's time (cp -p, rsync -a, touch -r, a restore) keeps an index
// whose length, order and range all still fit, and may keep the size too: what a copy cannot keep
// (its inode, its status change time) shows that it is another file.
TEST_F(IndexTest, ReplacementWithTheSameSizeAndTimeIsScannedAgain) {
  const std::string small = SmallDictionary();
  // Many entries, so that lines moved between the offsets an index check samples go unseen there.
  std::string entries;
  for (int i = 100; i < 400; ++i)
    entries += "r" + std::to_string(i) + " /c" + std::to_string(i) + "/\n";
  const std::string many = ";; okuri-ari entries.\n;; okuri-nasi entries.\n" + entries;
  std::string moved = many;  // a byte moves from one entry to the next: the same size
  moved.replace(moved.find("r150 /c150/"), 24, "r150 /c15/\nr151 /c1510/\n");
  ASSERT_EQ(moved.size(), many.size());
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string reading;
    std::string candidates;
  } cases[] = {
      {"every line moved by a longer first comment", small,
       EucJp(";; a longer comment\n") + small.substr(11), EucJp("きょうと"), EucJp("/京都府")},
      {"the same size with entries of other lengths", small,
       EucJp(";; comment\n;; okuri-ari entries.\nおおきk /大き/\nあk /開/明/\n"
             ";; okuri-nasi entries.\nかんじ /漢字/監/\nきょうと /京都府/都/\n"
             "しんかんせん /新幹線/新/\n"),
       EucJp("きょうと"), EucJp("/京都府/都")},
      {"entries appended", small, small + EucJp("すし /寿司/\n"), EucJp("すし"), EucJp("/寿司")},
      {"an unterminated last line appended", small, small + EucJp("すし /寿司/"), EucJp("きょうと"),
       EucJp("/京都府")},
      {"lines moved between the sampled offsets, same size", many, moved, "r151", "/c1510"},
  };
  for (bool renamed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (renamed ? ", a copy renamed over it" : ", in place"));
      ASSERT_TRUE(WriteWholeFile(path, c.before));
      SetModifiedTime(path, 1700000000);
      ::usleep(20000);  // a later change gets a later status change time than this clock tick
      {
        ScopedDictionary first;
        ASSERT_EQ(OpenDictionary(first.get(), path), OpenError{});
      }
      std::string target = renamed ? path + ".new" : path;
      ASSERT_TRUE(WriteWholeFile(target, c.after));
      SetModifiedTime(target, 1700000000);
      if (renamed) {
        ASSERT_EQ(::rename(target.c_str(), path.c_str()), 0);
      }
      ResetDictionaryOpenCounters();
      ScopedDictionary d;
      ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
      EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 0);
      EXPECT_EQ(Lookup(d.get(), c.reading), c.candidates);
      ScopedDictionary scanned;
      scanned.dictionary.file = ReadOnlyFile::Open(path);
      ASSERT_TRUE(ScanDictionary(scanned.get()));
      EXPECT_EQ(TablesOf(d.dictionary), TablesOf(scanned.dictionary));
    }
  }
}

// Only root can give a file away: an index owned by another user is not read, and is replaced.
TEST_F(IndexTest, IndexOfAnotherOwnerIsNotTrustedAndIsReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user";
  const std::string index = dir.Write("SKK-JISYO.small.index", SmallIndex(path));
  ASSERT_EQ(::chown(index.c_str(), 12345, 12345), 0);
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
  struct stat status;
  ASSERT_EQ(::stat(index.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, ::geteuid());
  OpenOnce();
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 1);
}

// An index claiming more offsets than the dictionary has bytes is refused from its header, before
// a table is allocated for it (a claim of 2^29 offsets would otherwise cost 2 GiB).
TEST_F(IndexTest, IndexClaimingMoreOffsetsThanBytesIsRefusedBeforeAllocating) {
  const std::string trailer = TrailerOf(path);
  std::string oldLayout =
      "0162" + SmallTables(StatusOfPath(path).modifiedTime).substr(4, 8) + Le32(200);
  oldLayout += std::string(4 * 200, '\0') + Le32(0);
  for (const std::string& index : {oldLayout, oldLayout + trailer}) {
    SCOPED_TRACE(index.size());
    dir.Write("SKK-JISYO.small.index", index);
    ScopedDictionary d;
    d.dictionary.file = ReadOnlyFile::Open(path);
    struct Read {
      static int Run(void* context) {
        auto* self = static_cast<std::pair<Dictionary*, std::string>*>(context);
        FileStatus status;
        self->first->file.Stat(&status);
        return ReadIndexFile(self->first, self->second, status) ? 2 : 0;
      }
    };
    std::pair<Dictionary*, std::string> context{d.get(), IndexPathFor(path)};
    FailAllocationAfter(0);
    int result = RunEndableThread(Read::Run, &context);
    FailAllocationAfter(-1);
    EXPECT_EQ(result, 0) << "1: it allocated; 2: it was read";
  }
}

// Anyone who can write the dictionary's directory can plant a link at the index path: it is
// replaced by a regular index, and neither written through nor read when it leads elsewhere.
TEST_F(IndexTest, LinkAtTheIndexPathNeverReachesAFileElsewhere) {
  TempDir elsewhere;
  const std::string goodIndex = SmallIndex(path);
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
  dir.Write("SKK-JISYO.small.index.kept", SmallIndex(path));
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

}  // namespace kanadamari

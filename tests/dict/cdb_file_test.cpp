/*
 * Looks up keys in cdb files built in memory by CdbImage and written to a temporary directory. The
 * images cover shared hashes, full tables, long records and deliberate damage. Damage is caught
 * either at the open, which names a reason, or at the lookup, which then finds nothing. The last
 * test compares an installed dictionary with its text form and is skipped where either is absent.
 */
#include "dict/internal/cdb_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/dict/cdb_image.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

constexpr char kLargeText[] = "/usr/share/skk/SKK-JISYO.L";
constexpr char kLargeCdb[] = "/usr/share/skk/SKK-JISYO.L.cdb";
// Records start right after the header, whose 256 table entries take 8 bytes each.
constexpr uint32_t kFirstRecord = 2048;
// The undamaged image of DamageCases: the header, the record "a6" /first/ (8 + 2 + 7 bytes) and
// its table of two slots.
constexpr uint32_t kOneRecordSize = 2048 + 17 + 16;

// What a lookup answers, or "<none>".
std::string Found(const CdbFile& cdb, std::string_view key) {
  std::string data;
  return cdb.Find(key, &data) ? data : "<none>";
}

// Throws because a gtest ASSERT cannot be used in a function that returns a value; gtest reports
// the exception as a failure of the running test.
CdbFile OpenOrFail(const std::string& path) {
  CdbOpenError error{};
  std::optional<CdbFile> cdb = CdbFile::Open(path, &error);
  if (!cdb) throw std::runtime_error("cannot open " + path);
  return std::move(*cdb);
}

// Turns the outcome into words, so that a failed comparison prints the reason and not a number.
std::string OpenError(const std::string& path) {
  CdbOpenError error{};
  if (CdbFile::Open(path, &error)) return "opened";
  switch (error) {
    case CdbOpenError::kNoSuchFile:
      return "no such file";
    case CdbOpenError::kPermissionDenied:
      return "permission denied";
    case CdbOpenError::kDirectory:
      return "directory";
    case CdbOpenError::kNotRegularFile:
      return "not a regular file";
    case CdbOpenError::kDamaged:
      return "damaged";
    case CdbOpenError::kReadFailed:
      return "read failed";
  }
  return "?";
}

// Records whose keys share tables and slots: "a6", "fQ" and "gp" have one hash; the generated
// keys fill the tables so that probes run on past other keys and wrap around a table's end;
// the long key and data reach past a lookup's first read of a record.
std::vector<CdbRecord> MixedRecords() {
  std::vector<CdbRecord> records = {
      {"a6", "/first/"},
      {"fQ", "/second/"},
      {"gp", "/third/"},
      {"\xa4\xab\xa4\xf3\xa4\xb8", "/\xb4\xc1\xbb\xfa/\xb4\xb4/"},  // かんじ /漢字/幹/ in EUC
      {"", "/empty key/"},
      {"no data", ""},
      {std::string(700, 'k'), "/long key/"},
      {"long data", "/" + std::string(3000, 'd') + "/"},
  };
  // With the eight above this makes 608 records for 256 tables, more than two per table on
  // average, so collisions are certain.
  for (int i = 0; i < 600; ++i)
    records.push_back({"k" + std::to_string(i), "/" + std::to_string(i) + "/"});
  return records;
}

TEST(CdbFileTest, FindsEachKeyWithItsExactDataAndNothingElse) {
  TempDir dir;
  const std::vector<CdbRecord> records = MixedRecords();
  // Two slots per record as cdb writers make them, and full tables with no empty slot, where
  // only the slot count ends a miss.
  for (uint32_t slotsPerRecord : {2u, 1u}) {
    SCOPED_TRACE(slotsPerRecord);
    CdbFile cdb = OpenOrFail(dir.Write("mixed.cdb", CdbImage(records, slotsPerRecord)));
    // The count is half the slots: 608 records give 1216 / 2 = 608 with two slots each, but 608 /
    // 2 = 304 with one.
    EXPECT_EQ(cdb.RecordCount(), records.size() * slotsPerRecord / 2);
    for (const CdbRecord& record : records) EXPECT_EQ(Found(cdb, record.key), record.data);
    for (const char* miss : {"a", "a66", "fq", "bC", "k600", "k1 ", " k1", "no dat", "long"}) {
      EXPECT_EQ(Found(cdb, miss), "<none>") << miss;
    }
    // One byte shorter and one longer than the stored key of 700, so a match on a common prefix
    // would be caught.
    EXPECT_EQ(Found(cdb, std::string(699, 'k')), "<none>");
    EXPECT_EQ(Found(cdb, std::string(701, 'k')), "<none>");
  }
}

TEST(CdbFileTest, AFullTableOfOtherKeysWithTheSameHashEndsTheSearch) {
  TempDir dir;
  // Every slot of the table of "a6" holds its hash, for other keys: each is read and refused.
  CdbFile cdb = OpenOrFail(dir.Write("full.cdb", CdbImage({{"fQ", "/f/"}, {"gp", "/g/"}}, 1)));
  // The shared hash is 0x596e72, whose first slot is 0x596e % 2 = 0. "fQ" sits there and "gp"
  // moved on to slot 1. The search for "a6" refuses both and must stop after two slots, as no
  // empty slot will end it.
  EXPECT_EQ(Found(cdb, "a6"), "<none>");
  EXPECT_EQ(Found(cdb, "gp"), "/g/");
}

// One way to damage the good image and what should come of it; the function edits the image in
// place, before it is written.
struct DamageCase {
  const char* name;
  std::function<void(std::string*)> damage;
  const char* openError;  // nullptr: the file opens and answers nothing for the key
};

// The image of one record, "a6" /first/, and its table, damaged as each case says.
std::vector<DamageCase> DamageCases() {
  // Header entries are 8 bytes, position then slot count. "a6" belongs to table 114, so its entry
  // is at byte 912.
  const std::size_t tableEntry = 8 * (CdbHash("a6") % 256);
  auto setTable = [tableEntry](uint32_t position, uint32_t slots) {
    // Captured by value: the parameters are gone by the time the returned function runs, and
    // references to them would dangle.
    return [=](std::string* image) {
      PutLe32(image, tableEntry, position);
      PutLe32(image, tableEntry + 4, slots);
    };
  };
  // Changes only the position half of the slot. The hash stays, so a lookup still accepts the slot
  // and follows the bad position.
  auto setSlot = [](uint32_t position) {
    return [=](std::string* image) {
      PutLe32(image, CdbSlotOf(*image, "a6", kFirstRecord) + 4, position);
    };
  };
  // A record begins with its key length, then its data length.
  auto setLengths = [](uint32_t keyLength, uint32_t dataLength) {
    return [=](std::string* image) {
      PutLe32(image, kFirstRecord, keyLength);
      PutLe32(image, kFirstRecord + 4, dataLength);
    };
  };
  // The good image ends at 2081: the record fills 2048 to 2065, the table the last 16 bytes. Three
  // slots would reach 2089. A count of 0xffffffff times 8, added to 2048 in 32 bits, wraps to 2040
  // and would look in range. A data length of 24 starts at 2058 and ends at 2082, one byte too
  // far. A table without slots is never read, so its position does not matter.
  return {
      {"empty file", [](std::string* image) { image->clear(); }, "damaged"},
      {"header cut short", [](std::string* image) { image->resize(2047); }, "damaged"},
      {"header alone", [](std::string* image) { image->resize(2048); }, "damaged"},
      {"table reaching one slot past the end", setTable(2048 + 17, 3), "damaged"},
      {"table starting at the end", setTable(kOneRecordSize, 1), "damaged"},
      {"table slot count overflowing 32 bits", setTable(2048, 0xffffffff), "damaged"},
      {"table inside the header", setTable(8, 2), "damaged"},
      {"empty table pointing anywhere", setTable(0xfffffff0, 0), nullptr},
      {"record past the end", setSlot(kOneRecordSize + 9), nullptr},
      {"record lengths cut by the end", setSlot(kOneRecordSize - 4), nullptr},
      {"record inside the header", setSlot(16), nullptr},
      {"key length absurd", setLengths(0xfffffff0, 7), nullptr},
      {"data length absurd", setLengths(2, 0xfffffff0), nullptr},
      {"data length reaching past the end", setLengths(2, 7 + 16 + 1), nullptr},
  };
}

TEST(CdbFileTest, ADamagedFileIsRefusedAtOpenOrAnswersNothing) {
  TempDir dir;
  const std::string good = CdbImage({{"a6", "/first/"}});
  // The damage cases compute their offsets from this size; if the image's layout changed, they
  // would hit the wrong bytes.
  ASSERT_EQ(good.size(), kOneRecordSize);
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    std::string image = good;
    c.damage(&image);
    const std::string path = dir.Write("damaged.cdb", image);
    if (c.openError != nullptr) {
      EXPECT_EQ(OpenError(path), c.openError);
      continue;
    }
    CdbFile cdb = OpenOrFail(path);
    EXPECT_EQ(Found(cdb, "a6"), "<none>");
    // "fQ" has the hash of "a6", so its lookup runs into the same damaged table, slot or record.
    EXPECT_EQ(Found(cdb, "fQ"), "<none>");
  }
}

TEST(CdbFileTest, DataLongerThanTheLimitAnswersNothing) {
  TempDir dir;
  const std::string longest(CdbFile::kMaxDataBytes, 'x');
  CdbFile cdb = OpenOrFail(
      dir.Write("long.cdb", CdbImage({{"at the limit", longest}, {"past it", longest + "x"}})));
  EXPECT_EQ(Found(cdb, "at the limit").size(), longest.size());
  EXPECT_EQ(Found(cdb, "past it"), "<none>");
}

TEST(CdbFileTest, AFileCutAfterItsOpenAnswersNothing) {
  TempDir dir;
  const std::string path = dir.Write("cut.cdb", CdbImage(MixedRecords()));
  CdbFile cdb = OpenOrFail(path);
  // The record of "a6" lies within the 2148 bytes left, but its table came after all records and
  // is gone. The checks made at the open no longer hold, so the lookup itself must take the failed
  // read as a miss.
  ASSERT_EQ(::truncate(path.c_str(), 2048 + 100), 0);
  EXPECT_EQ(Found(cdb, "a6"), "<none>");
  EXPECT_EQ(Found(cdb, "long data"), "<none>");
}

TEST(CdbFileTest, OpenSaysWhyAFileCannotBeRead) {
  TempDir dir;
  const std::string file = dir.Write("plain.cdb", CdbImage({{"a", "/b/"}}));
  const std::string fifo = dir.path() + "/fifo.cdb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(OpenError(file), "opened");
  EXPECT_EQ(OpenError(dir.path() + "/missing.cdb"), "no such file");
  // A path that goes through a regular file counts as missing too.
  EXPECT_EQ(OpenError(file + "/inside"), "no such file");
  EXPECT_EQ(OpenError(dir.path()), "directory");
  EXPECT_EQ(OpenError(fifo), "not a regular file");
  EXPECT_EQ(OpenError("/dev/null"), "not a regular file");
  if (::geteuid() != 0) {  // root reads any file
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    EXPECT_EQ(OpenError(file), "permission denied");
  }
}

TEST(CdbFileTest, LookupsFromSeveralThreadsShareOneFile) {
  TempDir dir;
  const std::vector<CdbRecord> records = MixedRecords();
  const CdbFile cdb = OpenOrFail(dir.Write("shared.cdb", CdbImage(records)));
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // Each thread writes only its own element of a vector that never changes size, so the counts
    // need no lock. `t` is copied because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const CdbRecord& record : records) wrong[t] += Found(cdb, record.key) != record.data;
      }
    });
  }
  // The counts may be read only after the joins.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(CdbFileTest, EveryReadingOfTheLargeDictionaryIsAnsweredFromItsCdbFile) {
  std::ifstream text(kLargeText, std::ios::binary);
  CdbOpenError error{};
  std::optional<CdbFile> cdb = CdbFile::Open(kLargeCdb, &error);
  if (!text || !cdb) GTEST_SKIP() << "skkdic or skkdic-cdb is not installed";
  std::string line;
  uint32_t entries = 0;
  std::vector<std::string> wrong;
  while (std::getline(text, line)) {
    // Blank lines and comments are no entries; counting them would break the comparison with
    // RecordCount at the end.
    if (line.empty() || line.rfind(";;", 0) == 0) continue;
    ++entries;
    std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    std::string data;
    // The stored key is the reading without its space, and the data is all that follows the space.
    if (!cdb->Find(std::string_view(line).substr(0, space), &data) ||
        data != line.substr(space + 1)) {
      wrong.push_back(line);
    }
  }
  EXPECT_EQ(wrong.size(), 0u) << "first: " << (wrong.empty() ? "" : wrong[0]);
  EXPECT_EQ(cdb->RecordCount(), entries);
}

}  // namespace

}  // namespace kanadamari

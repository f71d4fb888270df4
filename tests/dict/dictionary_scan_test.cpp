/*
 * Checks how the text of a dictionary is scanned into two tables of file offsets, one for each
 * section. Fixtures with known offsets pin down the format, and the buffered scan is then compared
 * with the line reader on the same files, up to generated and installed large ones. The remaining
 * tests bound the number of allocations a scan makes and cover a dictionary with no open file.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/alloc.h"
#include "common/alloc_for_testing.h"
#include "common/log.h"
#include "dict/dictionary.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

class ScanTest : public ::testing::Test {
 protected:
  // Collects the messages so that a case can also show that none was given.
  void SetUp() override {
    SetDiagnosticSink([this](const std::string& m, long) { diagnostics.push_back(m); });
  }
  void TearDown() override { SetDiagnosticSink(nullptr); }
  std::vector<std::string> diagnostics;
};

// A table holds the offset of each entry and then the end of its section, so n entries give n + 1
// values. With ari {22, 31} and nasi {54}, one entry fills bytes 22 to 30, the 23-byte okuri-nasi
// header line starts at 31, and the section after it is empty. A section without a header has an
// empty table.
struct ScanCase {
  const char* fixture;
  bool opens;  // an SKK dictionary
  std::vector<uint32_t> ari;
  std::vector<uint32_t> nasi;
  const char* diagnostic;  // nullptr for none
};

TEST_F(ScanTest, SectionsHeadersAndLinesGiveTheTables) {
  const ScanCase cases[] = {
      {"small", true, {33, 48, 60}, {83, 103, 121, 146}, nullptr},
      {"only okuri-nasi", true, {}, {23, 31, 39}, nullptr},
      {"okuri-nasi header without entries", true, {22, 31}, {54}, nullptr},
      {"empty and comment lines before the header", true, {}, {42, 50}, nullptr},
      // The entry before a comment line extends over it.
      {"comment lines inside sections", true, {22, 39, 48}, {71, 103, 111, 119}, nullptr},
      {"empty lines inside sections", true, {22, 23, 32}, {55, 63, 64, 72}, nullptr},
      {"CRLF line ends", true, {23, 33}, {57, 66, 78}, nullptr},
      {"last line without newline", true, {}, {23, 31}, nullptr},
      {"long lines", true, {116, 140}, {163, 225, 241}, nullptr},
      {"empty file", false, {}, {}, "error not SKK dic format"},
      {"only comments", false, {}, {}, "error not SKK dic format"},
      {"text before the header", false, {}, {}, nullptr},
      {"okuri-ari header last", false, {}, {}, "error not SKK dic format"},
  };
  TempDir dir;
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    diagnostics.clear();
    // Every case reuses the name "d", so an index left by the case before must not stand in for
    // the scan.
    std::string path = dir.Write("d", FixtureText(c.fixture));
    ::unlink((path + ".index").c_str());
    ScopedDictionary d;
    ASSERT_EQ(OpenDictionary(d.get(), path) == OpenError{}, c.opens);
    // A file that is refused must leave both tables empty and, as checked below, its file closed.
    EXPECT_EQ(TablesOf(d.dictionary), (Tables{c.ari, c.nasi}));
    std::vector<std::string> expected;
    if (c.diagnostic != nullptr) expected.push_back(c.diagnostic);
    EXPECT_EQ(diagnostics, expected);
    EXPECT_EQ(d.dictionary.file.Valid(), c.opens);
  }
}

// Scans one file both ways and expects the same verdict and tables.
void ExpectBothScansAgree(const std::string& path) {
  ScopedDictionary buffered;
  ScopedDictionary byLines;
  ASSERT_EQ(OpenDictionary(buffered.get(), path), OpenError{});
  // Only the file is opened here, so these tables come from the line reader alone. The buffered
  // side was already filled by OpenDictionary, and its second scan has to start the tables afresh
  // to match.
  byLines.dictionary.file = ReadOnlyFile::Open(path);
  bool bufferedOpens = ScanDictionary(buffered.get());
  EXPECT_EQ(ScanDictionaryByLines(byLines.get()), bufferedOpens);
  EXPECT_EQ(TablesOf(buffered.dictionary), TablesOf(byLines.dictionary));
}

TEST_F(ScanTest, BufferedScanEqualsLineReaderScan) {
  TempDir dir;
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    // The file is named by the fixture's position, found by pointer subtraction; this needs
    // Fixtures() to return the same container on every call.
    std::string path =
        dir.Write(std::string("f-") + std::to_string(&f - Fixtures().data()), f.contents);
    ScopedDictionary buffered;
    ScopedDictionary byLines;
    buffered.dictionary.file = ReadOnlyFile::Open(path);
    byLines.dictionary.file = ReadOnlyFile::Open(path);
    // Fixtures that are no dictionary take part too: both scans must refuse them and leave equal
    // tables.
    EXPECT_EQ(ScanDictionary(buffered.get()), ScanDictionaryByLines(byLines.get()));
    EXPECT_EQ(TablesOf(buffered.dictionary), TablesOf(byLines.dictionary));
  }
  // Lines that cross the buffer's boundaries, one longer than the whole buffer, and a last line
  // without a newline far into the file.
  std::vector<std::string> readings;
  std::string big = GeneratedDictionary(40000, 97, &readings);
  // The middle of the text may fall inside an entry and cut it in two. That does no harm, as both
  // scans read the same bytes and no fixed offsets are expected.
  big.insert(big.size() / 2, ";; " + std::string(700 * 1024, 'c') + "\n");
  big += "zz /last/";
  SCOPED_TRACE("generated");
  ExpectBothScansAgree(dir.Write("big", big));
}

TEST_F(ScanTest, LargeDictionaryScansEqualLineReaderScan) {
  TempDir dir;
  std::string path = CopyInstalledDictionary(dir, "SKK-JISYO.L");
  if (path.empty()) GTEST_SKIP() << "SKK-JISYO.L is not installed";
  ExpectBothScansAgree(path);
}

// The tables grow by doubling: a scan of a large dictionary re-allocates them a few dozen times,
// not once per few hundred lines (which copies them quadratically).
TEST_F(ScanTest, TablesGrowGeometrically) {
  TempDir dir;
  std::vector<std::string> readings;
  std::string path = dir.Write("big", GeneratedDictionary(200000, 0, &readings));
  ScopedDictionary d;
  d.dictionary.file = ReadOnlyFile::Open(path);
  // Adapts the scan to the callback RunEndableThread takes, turning success into 0, since a failed
  // allocation ends the run with 1.
  struct Scan {
    static int Run(void* dictionary) {
      return ScanDictionary(static_cast<Dictionary*>(dictionary)) ? 0 : 1;
    }
  };
  // Doubling reaches 200001 values in at most 18 steps from a single one (2^18 is 262144), well
  // within 100 allocations; growing by 500 values at a time would need about 400.
  FailAllocationAfter(100);
  int result = RunEndableThread(Scan::Run, d.get());
  FailAllocationAfter(-1);
  EXPECT_EQ(result, 0);
  // The 200000 entries plus the end offset.
  EXPECT_EQ(d.dictionary.nasiCount, 200001u);
}

// Without an open file both scans report failure.
TEST_F(ScanTest, ClosedDictionaryIsNotScanned) {
  ScopedDictionary d;
  EXPECT_FALSE(ScanDictionary(d.get()));
  EXPECT_FALSE(ScanDictionaryByLines(d.get()));
}

}  // namespace

}  // namespace kanadamari

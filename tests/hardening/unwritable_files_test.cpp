#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/dictionary_for_testing.h"
#include "dict/dictionary_store.h"
#include "dict/internal/index_file.h"
#include "dict/lookup.h"
#include "settings/settings.h"
#include "tests/hardening/hardening_support.h"

namespace kanadamari {

namespace {

// How far a write gets before the disk is full: nothing, one byte, all but the last byte.
std::vector<rlim_t> LimitsFor(std::size_t size) {
  return {0, 1, static_cast<rlim_t>(size - 1)};
}

std::string Lookup(Dictionary* d, const std::string& key) {
  CandidateText text = LookupCandidates(d, key.data(), key.size());
  return text.bytes == nullptr ? "<none>" : std::string(text.View());
}

class UnwritableFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { StartRecording(); }
  void TearDown() override { StopRecording(); }
};

// An index that cannot be written (the disk fills at any point of it) leaves the dictionary
// serving from its scan, the old index as it was, and no temporary file; once there is room the
// next opening writes it.
TEST_F(UnwritableFilesTest, IndexThatCannotBeWrittenLeavesTheDictionaryServing) {
  const std::string dictionary = NumberedDictionary(500, nullptr);
  std::size_t indexSize = 0;
  {
    TempDir scratch;
    Dictionary d;
    std::string path = scratch.Write("SKK-JISYO.x", dictionary);
    ASSERT_EQ(OpenDictionary(&d, path), OpenError{});
    CloseDictionary(&d);
    indexSize = ReadWholeFile(IndexPathFor(path)).size();
    ASSERT_GT(indexSize, 20u);
  }
  for (rlim_t limit : LimitsFor(indexSize)) {
    SCOPED_TRACE("the disk is full after " + std::to_string(limit) + " bytes");
    TempDir dir;
    std::string path = dir.Write("SKK-JISYO.x", dictionary);
    const std::string staleIndex = "0162 an index of another time";
    dir.Write("SKK-JISYO.x.index", staleIndex);
    const std::vector<std::string> names = FileNames(dir.path());
    Dictionary d;
    ResetDictionaryOpenCounters();
    {
      FileSizeLimit full(limit);
      ASSERT_EQ(OpenDictionary(&d, path), OpenError{});
    }
    EXPECT_EQ(Lookup(&d, "r123 "), "/c123");
    EXPECT_EQ(Lookup(&d, "r0 "), "/c0");
    EXPECT_EQ(Lookup(&d, "r499 "), "/c499");
    EXPECT_EQ(Lookup(&d, "q "), "<none>");
    CloseDictionary(&d);
    EXPECT_EQ(ReadWholeFile(IndexPathFor(path)), staleIndex);
    EXPECT_EQ(FileNames(dir.path()), names) << "a temporary file was left behind";

    ASSERT_EQ(OpenDictionary(&d, path), OpenError{});
    CloseDictionary(&d);
    ASSERT_EQ(OpenDictionary(&d, path), OpenError{});
    CloseDictionary(&d);
    EXPECT_EQ(GetDictionaryOpenCounters().scans, 2);
    EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 1);
  }
}

// Settings that cannot be written at exit, however far the write gets, leave the old file as it
// was (its other lines included), leave no temporary file, and say so.
TEST_F(UnwritableFilesTest, SettingsThatCannotBeWrittenAtExitKeepTheOldFile) {
  TempDir dir;
  std::string dictionary = dir.Write("SKK-JISYO.x", NumberedDictionary(10, nullptr));
  const std::string old = "SKK-JISYO=" + dictionary + "\n# kept\nSKK-PORT=1178\n";
  std::string settings = dir.Write("kanadamari.ini", old);
  const std::string changed = "SKK-JISYO=" + dictionary + "\nSKK-PORT=2000\n";
  for (rlim_t limit : LimitsFor(changed.size())) {
    SCOPED_TRACE("the disk is full after " + std::to_string(limit) + " bytes");
    Settings file(settings);
    DictionaryStore store;
    ASSERT_TRUE(file.Load(nullptr, &store).Ok());
    const std::vector<std::string> names = FileNames(dir.path());
    StartRecording();
    SettingsSave saved = SettingsSave::kWritten;
    {
      FileSizeLimit full(limit);
      saved = file.Save(store, "2000");
    }
    EXPECT_EQ(saved, SettingsSave::kFailed);
    EXPECT_EQ(ReadWholeFile(settings), old);
    EXPECT_EQ(FileNames(dir.path()), names) << "a temporary file was left behind";
    std::vector<std::string> diagnostics = RecordedDiagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_NE(diagnostics[0].find(settings), std::string::npos) << diagnostics[0];
  }
  Settings file(settings);
  DictionaryStore store;
  ASSERT_TRUE(file.Load(nullptr, &store).Ok());
  EXPECT_EQ(file.Save(store, "2000"), SettingsSave::kWritten);
  EXPECT_EQ(ReadWholeFile(settings), changed);
}

}  // namespace

}  // namespace kanadamari

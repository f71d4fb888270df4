/*
 * Compares two installed copies of one dictionary, in EUC and in UTF-8, by looking up every
 * reading through the converting lookup on one file and the plain lookup on the other. SetUp
 * collects the readings, opens temporary copies of both files and skips the tests when either is
 * not installed. The tests share one converter across all their lookups, so conversions that
 * follow each other are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_converter.h"
#include "dict/client_lookup.h"
#include "dict/dictionary.h"
#include "dict/lookup.h"
#include "tests/dict/dict_test_support.h"
#include "tests/support/euc_text.h"

namespace kanadamari {

namespace {

// The readings of a dictionary's entries, both sections, in file order.
std::vector<std::string> ReadingsOf(const std::string& contents) {
  std::vector<std::string> readings;
  bool inSection = false;
  for (std::size_t start = 0, end; (end = contents.find('\n', start)) != std::string::npos;
       start = end + 1) {
    std::string line = contents.substr(start, end - start);
    // Either section header switches collecting on, and text before the first one is ignored. The
    // header itself begins with a semicolon, so the next line drops it.
    if (line.rfind(";; okuri-", 0) == 0) inSection = true;
    if (!inSection || line.empty() || line[0] == ';') continue;
    // For a line without a space find() gives npos, and the whole line is taken as the reading.
    readings.push_back(line.substr(0, line.find(' ')));
  }
  return readings;
}

std::string Ask(Dictionary* d, TextEncoding client, const std::string& reading,
                TextConverter* converter) {
  std::string key = reading + " ";
  ClientCandidates found;
  if (!LookupForClient(d, key.data(), key.size(), client, converter, &found)) return "<none>";
  return std::string(found.text);
}

// Debian ships SKK-JISYO.L in EUC and, converted line by line, in UTF-8: each client must get
// from the one what the other gives it, entry by entry.
class ConvertedDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string euc = ReadWholeFile("/usr/share/skk/SKK-JISYO.L");
    std::string utf8 = ReadWholeFile("/usr/share/skk/utf8/SKK-JISYO.L.utf8");
    if (euc.empty() || utf8.empty()) GTEST_SKIP() << "skkdic or skkdic-extra is not installed";
    eucReadings = ReadingsOf(euc);
    utf8Readings = ReadingsOf(utf8);
    ASSERT_EQ(OpenDictionary(eucDictionary.get(), dir.Write("SKK-JISYO.L", euc)), OpenError{});
    ASSERT_EQ(OpenDictionary(utf8Dictionary.get(), dir.Write("SKK-JISYO.L.utf8", utf8)),
              OpenError{});
    ASSERT_EQ(utf8Dictionary.dictionary.encoding, TextEncoding::kUtf8);
  }
  TempDir dir;
  ScopedDictionary eucDictionary, utf8Dictionary;
  std::vector<std::string> eucReadings, utf8Readings;
  TextConverter converter;
};

TEST_F(ConvertedDictionaryTest, AnEucClientOnTheUtf8FileGetsTheRepliesOfTheEucFile) {
  // Line-by-line conversion keeps the EUC order, which is not the byte order of UTF-8: ー comes
  // before あ in EUC (A1 BC, A4 A2) but after it in UTF-8 (E3 83 BC, E3 81 82).
  ASSERT_NE(utf8Dictionary.dictionary.nasiOrder, nullptr) << "expected entries out of order";
  long asked = 0;
  for (const std::string& reading : utf8Readings) {
    std::string euc = EucJis2004(reading);
    ASSERT_EQ(Ask(utf8Dictionary.get(), TextEncoding::kEuc, euc, &converter),
              Lookup(eucDictionary.get(), euc))
        << reading;
    ++asked;
  }
  // The second pass starts from the EUC file's own readings, so an entry that only the EUC file
  // answers shows up as a difference.
  for (const std::string& euc : eucReadings) {
    ASSERT_EQ(Ask(utf8Dictionary.get(), TextEncoding::kEuc, euc, &converter),
              Lookup(eucDictionary.get(), euc));
  }
  // Guards against passing on a short list, as when ReadingsOf finds few entries.
  EXPECT_GT(asked, 150000);
}

TEST_F(ConvertedDictionaryTest, AUtf8ClientOnTheEucFileGetsTheRepliesOfTheUtf8File) {
  for (const std::string& reading : utf8Readings) {
    // ASSERT stops at the first difference, where EXPECT could print one for each of the many
    // readings.
    ASSERT_EQ(Ask(eucDictionary.get(), TextEncoding::kUtf8, reading, &converter),
              Lookup(utf8Dictionary.get(), reading))
        << reading;
  }
}

}  // namespace

}  // namespace kanadamari

/*
 * Compares two sources of the same large dictionary, its text file and its cdb file, by asking
 * both for each reading. The text file supplies the readings and the expected answers, so no
 * answers are written down here. Both files must be installed, or the test is skipped.
 */
#include "dict/internal/cdb_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/text_converter.h"
#include "dict/internal/jisyo_source.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

constexpr char kTextFile[] = "/usr/share/skk/SKK-JISYO.L";
constexpr char kCdbFile[] = "/usr/share/skk/SKK-JISYO.L.cdb";

// The converter may be null for a client in EUC, the encoding in which the readings are taken from
// the file. The answer is copied out of the view in `found` before that goes away.
std::string Found(const Source& source, const std::string& key, TextEncoding client,
                  TextConverter* converter) {
  ClientCandidates found;
  if (!source.Lookup(key, client, converter, &found)) return "<none>";
  return std::string(found.text);
}

// The readings of an SKK-JISYO file, each with its space.
std::vector<std::string> KeysOf(const std::string& contents) {
  std::vector<std::string> keys;
  // A last line without a newline is not taken, as the loop ends when no newline is found.
  for (std::size_t start = 0, end; (end = contents.find('\n', start)) != std::string::npos;
       start = end + 1) {
    if (contents.compare(start, 1, ";") == 0) continue;
    std::size_t space = contents.find(' ', start);
    // The search for a space can run past the line's end, so a space at or after `end` means the
    // line has none. "a /b/" gives "a ", the space included.
    if (space < end) keys.push_back(contents.substr(start, space - start + 1));
  }
  return keys;
}

// Debian's cdb form of SKK-JISYO.L answers every reading as the text file does, for a client in
// either encoding; it completes nothing, holding no order.
TEST(CdbSourceTest, LargeDictionaryAnswersAsItsTextForm) {
  if (::access(kTextFile, R_OK) != 0 || ::access(kCdbFile, R_OK) != 0) {
    GTEST_SKIP() << "skkdic and skkdic-cdb are not installed";
  }
  OpenError error;
  std::shared_ptr<const Source> text = JisyoSource::Open(kTextFile, &error);
  std::shared_ptr<const Source> cdb = CdbSource::Open(kCdbFile, &error);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(cdb, nullptr);
  EXPECT_EQ(cdb->Describe().kind, SourceKind::kCdb);
  EXPECT_EQ(cdb->Describe().entries, text->Describe().entries);
  std::vector<std::string> keys = KeysOf(ReadWholeFile(kTextFile));
  // Guards the loop below, which would pass without checking anything if no readings were found.
  ASSERT_GT(keys.size(), 170000u);
  TextConverter converter;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Stops at the first difference; going on could print one failure for each of more than 170000
    // readings.
    ASSERT_EQ(Found(*cdb, keys[i], TextEncoding::kEuc, nullptr),
              Found(*text, keys[i], TextEncoding::kEuc, nullptr))
        << keys[i];
    // The UTF-8 comparison runs for one reading in 97: numbers 0, 97, 194 and so on.
    if (i % 97 != 0) continue;
    std::string_view utf8;
    std::string key(keys[i]);
    // A reading that does not convert cannot be asked for in UTF-8, so it is passed over.
    if (!converter.Convert(TextEncoding::kEuc, TextEncoding::kUtf8, key, &utf8)) continue;
    key = std::string(utf8);
    ASSERT_EQ(Found(*cdb, key, TextEncoding::kUtf8, &converter),
              Found(*text, key, TextEncoding::kUtf8, &converter))
        << key;
  }
  Completions none = cdb->Complete("か", 64, TextEncoding::kEuc, nullptr);
  EXPECT_EQ(none.count, 0u);
}

}  // namespace

}  // namespace kanadamari

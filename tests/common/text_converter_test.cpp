/*
 * Converts text between EUC and UTF-8 and compares exact bytes. Whole texts either convert
 * completely or are refused, while candidate lists lose just the candidates that have no form in
 * the target. Most tests run many conversions through one converter, so state left over from one
 * would show up in the next. Pointer comparisons and the count of iconv calls show when no work
 * was done.
 */
#include "common/text_converter.h"

#include <gtest/gtest.h>

#include <string>

namespace kanadamari {

namespace {

constexpr TextEncoding kEuc = TextEncoding::kEuc;
constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;

// Copies the result out of the view, so that comparing it does not depend on what the view points
// at. "(none)" stands for a refusal and is the expected text of no successful conversion here.
std::string Converted(TextConverter& converter, TextEncoding from, TextEncoding to,
                      const std::string& text) {
  std::string_view out;
  if (!converter.Convert(from, to, text, &out)) return "(none)";
  return std::string(out);
}

// Pairs of the same text in both encodings; each must convert exactly into the other.
TEST(TextConverter, RoundTripsBetweenEucJis2004AndUtf8) {
  // か may be followed by a combining mark that joins it into one EUC character: \xa4\xab alone is
  // か, \xa4\xf7 is か with the mark. A converter that holds か back to see what follows must still
  // give it out when the text ends there.
  struct Case {
    const char* what;
    std::string euc;
    std::string utf8;
  } cases[] = {
      {"kana", "\xa4\xab\xa4\xca", "\xe3\x81\x8b\xe3\x81\xaa"},
      {"kanji", "\xb4\xc1\xbb\xfa", "\xe6\xbc\xa2\xe5\xad\x97"},
      {"vu, which EUC-JP lacks", "\xa4\xf4", "\xe3\x82\x94"},
      {"a base and a combining mark", "\xa4\xf7", "\xe3\x81\x8b\xe3\x82\x9a"},
      {"a base that could take a mark, last", "\xa4\xab", "\xe3\x81\x8b"},
      {"plane 2 of JIS X 0213", "\x8f\xa1\xa1", "\xf0\xa0\x82\x89"},
      {"half-width katakana", "\x8e\xb1", "\xef\xbd\xb1"},
      {"ASCII among kana", "a\xa4\xab;b", "a\xe3\x81\x8b;b"},
  };
  TextConverter converter;
  for (const Case& c : cases) {
    EXPECT_EQ(Converted(converter, kEuc, kUtf8, c.euc), c.utf8) << c.what;
    EXPECT_EQ(Converted(converter, kUtf8, kEuc, c.utf8), c.euc) << c.what;
  }
}

TEST(TextConverter, RefusesTextWithoutAFormInTheTargetOrMalformed) {
  TextConverter converter;
  // The first two refusals differ in kind: the emoji is well-formed UTF-8 that EUC cannot hold,
  // the next text is a three-byte character missing its last byte.
  EXPECT_EQ(Converted(converter, kUtf8, kEuc, "\xf0\x9f\x98\x80"), "(none)");  // an emoji
  EXPECT_EQ(Converted(converter, kUtf8, kEuc, "\xe3\x81"), "(none)");          // cut short
  EXPECT_EQ(Converted(converter, kEuc, kUtf8, "\xa4"), "(none)");
  // A refusal leaves nothing behind for the next conversion.
  EXPECT_EQ(Converted(converter, kEuc, kUtf8, "\xa4\xab"), "\xe3\x81\x8b");
}

TEST(TextConverter, AgreeingEncodingsAndAsciiCostNothing) {
  TextConverter converter;
  // The \xff is valid in neither encoding, so success below shows that equal encodings pass the
  // bytes through unread.
  std::string text = "\xa4\xab/\xff";  // not even checked
  std::string_view out;
  ASSERT_TRUE(converter.Convert(kEuc, kEuc, text, &out));
  // Equal pointers, not just equal text: the view refers to the caller's own bytes, so it lives
  // only as long as they do.
  EXPECT_EQ(out.data(), text.data());
  EXPECT_EQ(converter.ConvertCandidates(kUtf8, kUtf8, text).data(), text.data());
  std::string ascii = "/demon/daemon";
  EXPECT_EQ(converter.ConvertCandidates(kUtf8, kEuc, ascii).data(), ascii.data());
  EXPECT_EQ(converter.IconvCalls(), 0);
}

// A candidate runs from its slash up to the next one, annotation included, and is kept or dropped
// as a unit. "/漢;😀/x" becomes "/x": 漢 would convert, but its annotation does not. When all are
// dropped the result is empty, without a lone slash.
TEST(TextConverter, ConvertsCandidatesOneByOneAndLeavesOutThoseWithoutAForm) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string euc;
  } cases[] = {
      {"all kept, annotations too", "/\xe6\xbc\xa2;\xe3\x81\x8b/\xe5\xad\x97",
       "/\xb4\xc1;\xa4\xab/\xbb\xfa"},
      {"an emoji left out", "/\xf0\x9f\x98\x88/\xe6\xbc\xa2/\xf0\x9f\x91\xbf", "/\xb4\xc1"},
      {"an annotation without a form takes its candidate", "/\xe6\xbc\xa2;\xf0\x9f\x98\x80/x",
       "/x"},
      {"nothing kept", "/\xf0\x9f\x98\x88/\xf0\x9f\x91\xbf", ""},
      {"the empty last candidate of a CRLF line", "/\xe6\xbc\xa2/", "/\xb4\xc1/"},
  };
  TextConverter converter;
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(converter.ConvertCandidates(kUtf8, kEuc, c.utf8)), c.euc) << c.what;
  }
  // The other way, candidates EUC holds always convert.
  EXPECT_EQ(std::string(converter.ConvertCandidates(kEuc, kUtf8, "/\xa4\xf4/\xa4\xf7")),
            "/\xe3\x82\x94/\xe3\x81\x8b\xe3\x82\x9a");
}

// The EUC text has 5000 times 3 bytes, 15000, and the UTF-8 text 5000 times 7, 35000. The result
// is thus more than twice as long as its input one way, and room equal to the input's size would
// not do.
TEST(TextConverter, GrowsForLongTexts) {
  std::string euc;
  std::string utf8;
  for (int i = 0; i < 5000; ++i) {
    euc += "/\xa4\xf7";
    utf8 += "/\xe3\x81\x8b\xe3\x82\x9a";
  }
  TextConverter converter;
  EXPECT_EQ(std::string(converter.ConvertCandidates(kEuc, kUtf8, euc)), utf8);
  EXPECT_EQ(std::string(converter.ConvertCandidates(kUtf8, kEuc, utf8)), euc);
}

}  // namespace

}  // namespace kanadamari

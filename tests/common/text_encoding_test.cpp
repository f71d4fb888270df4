#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace kanadamari {

namespace {

constexpr TextEncoding kEuc = TextEncoding::kEuc;
constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;

TEST(DictionaryEncoding, FromTheFirstLinesTagElseFromTheName) {
  struct Case {
    const char* firstLine;
    const char* path;
    TextEncoding expected;
  } cases[] = {
      {";; -*- mode: fundamental; coding: utf-8 -*-\n", "SKK-JISYO.emoji", kUtf8},
      {";; -*- coding: utf8 -*-\n", "a", kUtf8},
      {";; -*- coding: UTF-8-unix -*-\n", "a", kUtf8},
      {";; -*- mode: fundamental; coding: euc-jp -*-\n", "SKK-JISYO.L", kEuc},
      {";; -*- coding: euc-jis-2004; mode: fundamental -*-\n", "a", kEuc},
      {";; -*- coding: euc-jisx0213 -*-\n", "a", kEuc},
      {";; -*- coding: euc-japan -*-\n", "a", kEuc},
      // The tag decides over the name.
      {";; -*- coding: euc-jp -*-\n", "SKK-JISYO.L.utf8", kEuc},
      {";; -*- coding: utf-8 -*-\n", "SKK-JISYO.L", kUtf8},
      // No tag, or one we do not know: the name decides.
      {";; Large size dictionary\n", "SKK-JISYO.L.utf8", kUtf8},
      {";; Large size dictionary\n", "SKK-JISYO.L", kEuc},
      {";; -*- coding: shift_jis -*-\n", "a.utf8", kUtf8},
      {"", "a", kEuc},
      // Only the first line counts, and "utf8" must end the name.
      {";; comment\n;; -*- coding: utf-8 -*-\n", "a", kEuc},
      {";; comment\n", "a.utf8.bak", kEuc},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DictionaryEncodingOf(c.firstLine, c.path), c.expected)
        << "first line \"" << c.firstLine << "\", path " << c.path;
  }
}

TEST(EncodingValidity, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool utf8;
    bool euc;
  } cases[] = {
      {"", true, true},
      {"abc", true, true},
      {"\xe3\x81\x8b\xe3\x81\xaa", true, false},  // かな in UTF-8
      {"\xa4\xab\xa4\xca", false, true},          // かな in EUC
      {"\xe6\xbc\xa2", true, false},              // 漢: a valid EUC pair, then a lone lead
      {"\xc3\xa9", true, true},                   // é in UTF-8 is also an EUC pair
      {"\xf0\x9f\x98\x80", true, false},          // an emoji
      {"\x8e\xb1", false, true},                  // half-width katakana
      {"\x8f\xa1\xa1", false, true},              // JIS X 0213 plane 2
      {"\xc0\x80", false, false},                 // overlong NUL
      {"\xed\xa0\x80", false, false},             // a surrogate
      {"\xf4\x90\x80\x80", false, false},         // past U+10FFFF
      {"\xe3\x81", false, false},                 // cut short
      {"\xa4", false, false},
      {"\x8e\xe0", false, false},
      {"\x8f\xa1", false, false},
      {"\x80", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.utf8) << testing::PrintToString(c.text);
    EXPECT_EQ(IsValidEuc(c.text), c.euc) << testing::PrintToString(c.text);
  }
}

TEST(ClientEncoding, TurnsOnlyOnReadingsThatTellTheEncodingsApart) {
  struct Case {
    TextEncoding current;
    std::string reading;
    TextEncoding expected;
  } cases[] = {
      {kEuc, "\xe3\x81\x8b", kUtf8},  // か in UTF-8
      {kUtf8, "\xa4\xab", kEuc},      // か in EUC
      {kUtf8, "\xe3\x81\x8b", kUtf8}, {kEuc, "\xa4\xab", kEuc},
      {kUtf8, "abbrev", kUtf8},                                  // ASCII keeps the encoding
      {kEuc, "abbrev", kEuc},         {kEuc, "\xc3\xa9", kEuc},  // valid in both
      {kUtf8, "\xc3\xa9", kUtf8},     {kEuc, "\xff\xfe", kEuc},  // valid in neither
      {kUtf8, "\xff\xfe", kUtf8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientEncodingAfter(c.current, c.reading), c.expected)
        << EncodingName(c.current) << " " << testing::PrintToString(c.reading);
  }
}

}  // namespace

}  // namespace kanadamari

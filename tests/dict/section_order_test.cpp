#include "dict/internal/section_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dict/completion.h"
#include "dict/dictionary.h"
#include "dict/lookup.h"
#include "tests/dict/dict_test_support.h"
#include "tests/support/euc_text.h"

namespace kanadamari {

namespace {

// Readings built from kana and the long-vowel mark ー, which EUC sorts before the kana (0xA1BC)
// and UTF-8 after them (U+30FC): an EUC dictionary converted line by line to UTF-8 is out of
// order wherever the two meet.
std::vector<std::string> Readings(const std::string& okuri) {
  const char* parts[] = {"あ", "ー", "か", "ゔ", "ん"};
  std::vector<std::string> readings;
  for (const char* a : parts) {
    for (const char* b : parts) {
      for (const char* c : parts) readings.push_back(std::string(a) + b + c + okuri);
    }
  }
  return readings;
}

// `readings` sorted in EUC order (descending for okuri-ari), as lines "reading /[reading]/".
std::string EucSortedLines(std::vector<std::string> readings, bool descending) {
  std::sort(readings.begin(), readings.end(), [&](const std::string& a, const std::string& b) {
    return descending ? EucJis2004(a) > EucJis2004(b) : EucJis2004(a) < EucJis2004(b);
  });
  std::string lines;
  for (const std::string& r : readings) lines += r + " /[" + r + "]/\n";
  return lines;
}

std::string ConvertedDictionary() {
  return ";; -*- coding: utf-8 -*-\n;; okuri-ari entries.\n" + EucSortedLines(Readings("k"), true) +
         ";; okuri-nasi entries.\n" + EucSortedLines(Readings(""), false);
}

class SectionOrderTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(SectionOrderTest, EveryEntryOfAConvertedDictionaryIsFound) {
  std::string path = dir.Write("converted.utf8", ConvertedDictionary());
  // The first opening scans, the second reads the index; the order is found at each.
  for (int opening = 0; opening < 2; ++opening) {
    ScopedDictionary d;
    ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
    EXPECT_NE(d.dictionary.nasiOrder, nullptr);
    EXPECT_NE(d.dictionary.ariOrder, nullptr);
    for (const std::string& okuri : {std::string(), std::string("k")}) {
      for (const std::string& r : Readings(okuri)) {
        std::string expected = "/[" + r + "]";
        EXPECT_EQ(Lookup(d.get(), r), expected) << r << " opening " << opening;
        EXPECT_EQ(LookupByProbes(d.get(), r), expected) << r << " opening " << opening;
      }
    }
    for (std::string miss : {"ああ", "ーーーー", "ゔk", "zzz", "あ"}) {
      EXPECT_EQ(Lookup(d.get(), miss), "<none>") << miss;
    }
  }
}

TEST_F(SectionOrderTest, CompletionFollowsTheSortedOrder) {
  ScopedDictionary d;
  ASSERT_EQ(OpenDictionary(d.get(), dir.Write("converted.utf8", ConvertedDictionary())),
            OpenError{});
  for (std::string prefix : {"あ", "ー", "ゔー", "かんー"}) {
    std::vector<std::string> expected;
    for (const std::string& r : Readings("")) {
      if (r.compare(0, prefix.size(), prefix) == 0) expected.push_back(r);
    }
    std::sort(expected.begin(), expected.end());
    Completions found = CompleteReadings(d.get(), prefix.data(), prefix.size(), kMaxCompletions);
    std::string bytes(found.View());
    std::string joined;
    for (const std::string& r : expected) joined += r + " ";
    EXPECT_EQ(bytes, joined) << prefix;
  }
}

TEST_F(SectionOrderTest, SectionsInOrderKeepNone) {
  std::string sorted =
      ";; -*- coding: utf-8 -*-\n;; okuri-ari entries.\nかk /書/\nあk /開/\n"
      ";; okuri-nasi entries.\nあ /亜/\nか /下/\n";
  for (const std::string& text : {sorted, EucJis2004(sorted.substr(sorted.find('\n') + 1))}) {
    ScopedDictionary d;
    ASSERT_EQ(OpenDictionary(d.get(), dir.Write("dictionary", text)), OpenError{});
    EXPECT_EQ(d.dictionary.nasiOrder, nullptr);
    EXPECT_EQ(d.dictionary.ariOrder, nullptr);
  }
}

// A personal dictionary written by a client keeps its entries in the order of use: every one of
// them is found, in either section, and completion finds them in sorted order.
TEST_F(SectionOrderTest, EveryEntryOfADictionaryInTheOrderOfUseIsFound) {
  std::string text = EucJis2004(
      ";; okuri-ari entries.\nあk /開/\nかk /書/\nいr /入/\n"
      ";; okuri-nasi entries.\nかん /缶/\nあ /亜/\nかんじ /漢字/\nいか /烏賊/\nか /下/\n");
  ScopedDictionary d;
  ASSERT_EQ(OpenDictionary(d.get(), dir.Write("SKK-JISYO.personal", text)), OpenError{});
  EXPECT_NE(d.dictionary.nasiOrder, nullptr);
  EXPECT_NE(d.dictionary.ariOrder, nullptr);
  for (const char* reading : {"あk", "かk", "いr", "かん", "あ", "かんじ", "いか", "か"}) {
    EXPECT_NE(Lookup(d.get(), EucJis2004(reading)), "<none>") << reading;
  }
  Completions found = CompleteReadings(d.get(), EucJis2004("か").data(), 2, 10);
  EXPECT_EQ(found.View(), EucJis2004("か かん かんじ "));
}

}  // namespace

}  // namespace kanadamari

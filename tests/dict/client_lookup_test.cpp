#include "dict/client_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text_encoding.h"
#include "dict/dictionary.h"
#include "dict/lookup.h"
#include "tests/dict/dict_test_support.h"
#include "tests/support/euc_text.h"

namespace kanadamari {

namespace {

constexpr TextEncoding kEuc = TextEncoding::kEuc;
constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;

struct Entry {
  std::string reading;
  std::vector<std::string> candidates;  // UTF-8
};

// Readings and candidates in UTF-8; some candidates (and one whole entry) have no EUC form.
const std::vector<Entry> kOkuriAri = {
    {"かk", {"書", "描;drawing"}},
    {"あk", {"開", "空"}},
};
const std::vector<Entry> kOkuriNasi = {
    {"abc", {"ABC"}},
    {"あくま", {"悪魔", "😈;emoji"}},
    {"えもじ", {"😀"}},
    {"か゚", {"か゚"}},  // a base and a combining mark: one code in EUC-JIS-2004
    {"かんじ", {"漢字", "感じ"}},
    {"ゔぁ", {"ヴァ", "ゔぁ"}},  // ゔ is in EUC-JIS-2004, not in EUC-JP
    {"でーもん", {"デーモン"}},
    {"demon", {"😈", "👿"}},
    {"𠀋", {"𠀋"}},  // JIS X 0213 only
};

bool HasEucForm(const std::string& utf8) {
  try {
    EucJis2004(utf8);
    return true;
  } catch (...) {
    return false;
  }
}

// The candidate text an entry gives in `encoding`: only candidates with a form in it.
std::string TextIn(const Entry& entry, TextEncoding encoding) {
  std::string text;
  for (const std::string& c : entry.candidates) {
    if (encoding == kUtf8) text += "/" + c;
    if (encoding == kEuc && HasEucForm(c)) text += "/" + EucJis2004(c);
  }
  return text;
}

// The dictionary in one encoding, each section sorted in that encoding's byte order; the EUC
// form leaves out what EUC cannot hold, as a converted dictionary would.
std::string DictionaryIn(TextEncoding encoding) {
  auto lines = [&](const std::vector<Entry>& entries, bool descending) {
    std::vector<std::string> sorted;
    for (const Entry& e : entries) {
      std::string text = TextIn(e, encoding);
      if (text.empty()) continue;
      sorted.push_back((encoding == kEuc ? EucJis2004(e.reading) : e.reading) + " " + text + "/\n");
    }
    std::sort(sorted.begin(), sorted.end());
    if (descending) std::reverse(sorted.begin(), sorted.end());
    std::string joined;
    for (const std::string& line : sorted) joined += line;
    return joined;
  };
  std::string tag = encoding == kUtf8 ? "utf-8" : "euc-jis-2004";
  return ";; -*- coding: " + tag + " -*-\n;; okuri-ari entries.\n" + lines(kOkuriAri, true) +
         ";; okuri-nasi entries.\n" + lines(kOkuriNasi, false);
}

class ClientLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(OpenDictionary(utf8.get(), dir.Write("utf8.jisyo", DictionaryIn(kUtf8))),
              OpenError{});
    ASSERT_EQ(OpenDictionary(euc.get(), dir.Write("euc.jisyo", DictionaryIn(kEuc))), OpenError{});
    ASSERT_EQ(utf8.dictionary.encoding, kUtf8);
    ASSERT_EQ(euc.dictionary.encoding, kEuc);
  }

  // What `dictionary` answers a client of `client` encoding that sends `reading` (UTF-8 here).
  std::string Ask(Dictionary* dictionary, TextEncoding client, const std::string& utf8Reading) {
    std::string key = (client == kEuc ? EucJis2004(utf8Reading) : utf8Reading) + " ";
    ClientCandidates found;
    if (!LookupForClient(dictionary, key.data(), key.size(), client, &converter, &found)) {
      return "<none>";
    }
    return std::string(found.text);
  }

  TempDir dir;
  ScopedDictionary utf8, euc;
  TextConverter converter;
};

std::string OrNone(const std::string& text) {
  return text.empty() ? "<none>" : text;
}

TEST_F(ClientLookupTest, EachClientGetsTheEntryOfTheDictionaryInItsOwnEncoding) {
  for (const auto* section : {&kOkuriAri, &kOkuriNasi}) {
    for (const Entry& e : *section) {
      // An EUC client on the UTF-8 dictionary gets what the EUC form gives it, byte for byte.
      std::string eucForm = OrNone(TextIn(e, kEuc));
      EXPECT_EQ(Ask(utf8.get(), kEuc, e.reading), eucForm) << e.reading;
      EXPECT_EQ(Ask(euc.get(), kEuc, e.reading), eucForm) << e.reading;
      // A UTF-8 client on the EUC dictionary gets the same candidates in UTF-8.
      std::string utf8OfEucForm;
      for (const std::string& c : e.candidates) {
        if (HasEucForm(c)) utf8OfEucForm += "/" + c;
      }
      EXPECT_EQ(Ask(euc.get(), kUtf8, e.reading), OrNone(utf8OfEucForm)) << e.reading;
      EXPECT_EQ(Ask(utf8.get(), kUtf8, e.reading), OrNone(TextIn(e, kUtf8))) << e.reading;
    }
  }
}

TEST_F(ClientLookupTest, AReadingWithoutAFormInTheDictionarysEncodingFindsNothing) {
  std::string key = "😀 ";
  ClientCandidates found;
  EXPECT_FALSE(LookupForClient(euc.get(), key.data(), key.size(), kUtf8, &converter, &found));
  // Bytes that are not UTF-8 at all, from a client taken to speak it.
  key = "\xff\xfe ";
  EXPECT_FALSE(LookupForClient(utf8.get(), key.data(), key.size(), kEuc, &converter, &found));
}

TEST_F(ClientLookupTest, AgreeingEncodingsAreThePlainLookup) {
  for (const Entry& e : kOkuriNasi) {
    EXPECT_EQ(Ask(utf8.get(), kUtf8, e.reading), Lookup(utf8.get(), e.reading)) << e.reading;
  }
  EXPECT_EQ(converter.IconvCalls(), 0);
}

std::vector<std::string> Completed(Dictionary* d, TextEncoding client, const std::string& prefix,
                                   TextConverter* converter) {
  Completions found =
      CompleteForClient(d, prefix.data(), prefix.size(), kMaxCompletions, client, converter);
  std::string bytes(found.View());
  std::vector<std::string> readings;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t space = bytes.find(' ', at);
    readings.push_back(bytes.substr(at, space - at));
    at = space + 1;
  }
  EXPECT_EQ(readings.size(), found.count);
  return readings;
}

TEST_F(ClientLookupTest, CompletionConvertsThePrefixAndEveryReading) {
  using Readings = std::vector<std::string>;
  // か゚ begins with か in UTF-8 but is a code of its own in EUC: not a completion of か there.
  EXPECT_EQ(Completed(utf8.get(), kEuc, EucJis2004("か"), &converter),
            Readings{EucJis2004("かんじ")});
  EXPECT_EQ(Completed(euc.get(), kUtf8, "ゔ", &converter), Readings{"ゔぁ"});
  EXPECT_EQ(Completed(euc.get(), kUtf8, "で", &converter), Readings{"でーもん"});
  EXPECT_EQ(Completed(euc.get(), kUtf8, "😀", &converter), Readings{});
  EXPECT_EQ(Completed(utf8.get(), kUtf8, "か", &converter), (Readings{"かんじ", "か゚"}));
}

}  // namespace

}  // namespace kanadamari

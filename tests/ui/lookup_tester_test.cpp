/*
 * Writes small dictionaries to a temporary directory, loads them into a store and looks readings
 * up in its current list. One test covers both the candidates found and the note that explains an
 * empty result.
 */
#include "ui/lookup_tester.h"

#include <gtest/gtest.h>

#include "tests/support/euc_text.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

constexpr char kHeader[] = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";

// Flattens each candidate to "word <path>", so one comparison checks order, count and origin.
std::vector<std::string> Shown(const TesterResult& result) {
  std::vector<std::string> shown;
  for (const TesterCandidate& c : result.candidates) shown.push_back(c.word + " <" + c.from + ">");
  return shown;
}

// The tester answers as a reply would: every dictionary in list order, a word given before not
// repeated, annotations and bracketed groups kept whole, each candidate with its dictionary.
TEST(LookupTester, ShowsTheReplysCandidatesWithTheirDictionary) {
  TempDir dir;
  std::string first = dir.Write(
      "first", EucJis2004(std::string(kHeader) + "かな /仮名/かな;ひらがな/\nabbrev /略/\n"));
  // 仮名 is in both files with different annotations; only the first is expected, so repeats are
  // judged by the word without its annotation.
  std::string second =
      dir.Write("second.utf8", std::string(kHeader) + "かな /仮名;別の注釈/可奈/[す/渡/]/\n");
  DictionaryStore store;
  // The unopened path in the middle checks that the lookup goes on to the dictionaries after it.
  store.Reload({first, dir.path() + "/none", second});
  SnapshotRef list = store.Current();

  TesterResult kana = LookUpForTester(*list, "かな");
  EXPECT_EQ(Shown(kana),
            (std::vector<std::string>{"仮名 <" + first + ">", "かな;ひらがな <" + first + ">",
                                      "可奈 <" + second + ">", "[す/渡/] <" + second + ">"}));
  EXPECT_EQ(kana.note, "");
  EXPECT_EQ(Shown(LookUpForTester(*list, "abbrev")),
            std::vector<std::string>{"略 <" + first + ">"});

  // An empty, a malformed and an unknown reading each get their own note and no candidates.
  struct Case {
    const char* reading;
    const char* note;
  } cases[] = {
      {"", "読みを入れてください"},
      {"か な", "読みに空白は使えません (1023 バイトまで)"},
      {"ない", "見つかりません"},
  };
  for (const Case& c : cases) {
    TesterResult result = LookUpForTester(*list, c.reading);
    EXPECT_TRUE(result.candidates.empty()) << c.reading;
    EXPECT_EQ(result.note, c.note) << c.reading;
  }
}

}  // namespace

}  // namespace kanadamari

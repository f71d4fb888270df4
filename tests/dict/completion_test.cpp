/*
 * Checks which readings completion offers for a prefix, by writing a dictionary text to a
 * temporary file, opening it and comparing the answer with a list. Complete splits the packed
 * reply into strings; the expected list is either spelled out in the test or worked out by
 * Expected, which needs no search structure and so serves as the reference for large dictionaries.
 * Other tests rewrite or cut the file under an open dictionary, or make an allocation fail, and
 * check that no partial answer comes out and what state the dictionary is left in.
 */
#include "dict/completion.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "common/alloc_for_testing.h"
#include "common/log.h"
#include "dict/dictionary.h"
#include "dict/lookup.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

using Readings = std::vector<std::string>;

// Cuts the reply at its spaces. Each reading must have one after it, the last too: "aa aab " gives
// aa and aab. Comparing the number of pieces with found.count here means that every test using
// this helper also checks the count.
Readings Complete(Dictionary* d, const std::string& prefix, std::size_t limit = kMaxCompletions) {
  Completions found = CompleteReadings(d, prefix.data(), prefix.size(), limit);
  std::string bytes(found.View());
  Readings readings;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t space = bytes.find(' ', at);
    readings.push_back(bytes.substr(at, space - at));
    at = space + 1;
  }
  EXPECT_EQ(readings.size(), found.count) << prefix;
  return readings;
}

// The first `limit` readings that begin with `prefix`, found by trying each in file order.
Readings Expected(const Readings& all, const std::string& prefix, std::size_t limit) {
  // compare() takes at most prefix.size() bytes of a reading, so a reading shorter than the prefix
  // never matches and an empty prefix matches all of them.
  Readings readings;
  for (const std::string& r : all) {
    if (readings.size() < limit && r.compare(0, prefix.size(), prefix) == 0) readings.push_back(r);
  }
  return readings;
}

// The okuri-nasi readings of a dictionary text, in file order.
Readings OkuriNasiReadings(const std::string& contents) {
  Readings readings;
  std::size_t at = contents.find(";; okuri-nasi entries.\n");
  // Without the exact header line, newline included, there is no section to read and the list
  // stays empty.
  if (at == std::string::npos) return readings;
  at = contents.find('\n', at) + 1;
  while (at < contents.size()) {
    std::size_t end = contents.find('\n', at);
    // A last line without a newline is not counted.
    if (end == std::string::npos) break;
    std::string line = contents.substr(at, end - at);
    at = end + 1;
    std::size_t space = line.find(' ');
    // Comment lines are passed over, and so are lines without a space, which have no candidates to
    // offer.
    if (line.rfind(";", 0) != 0 && space != std::string::npos) {
      readings.push_back(line.substr(0, space));
    }
  }
  return readings;
}

// Keeps every dictionary a test opens until the test ends. Members are destroyed in reverse order,
// so the dictionaries are closed before the temporary directory goes.
class CompletionTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetDiagnosticSink(nullptr);
    FailAllocationAfter(-1);
  }
  // Names the files d0, d1 and so on, so a second Open does not overwrite the file of the first,
  // and leaves `path` at the newest one. Each dictionary is held by pointer because the vector may
  // move its elements as it grows, while callers keep the address returned here.
  Dictionary* Open(const std::string& contents) {
    path = dir.Write("d" + std::to_string(opened.size()), contents);
    opened.push_back(std::make_unique<ScopedDictionary>());
    EXPECT_EQ(OpenDictionary(opened.back()->get(), path), OpenError{});
    return opened.back()->get();
  }
  TempDir dir;
  std::string path;
  std::vector<std::unique_ptr<ScopedDictionary>> opened;
};

// After an in-place rewrite that moved the entries, completion offers nothing rather than a
// reading cut out of another line ("ab", which neither version holds), and marks the dictionary.
TEST_F(CompletionTest, RewriteInPlaceOffersNoReadingCutFromAnotherLine) {
  const std::string before =
      ";; okuri-ari entries.\n;; okuri-nasi entries.\naa /1/\naab /2/\naac /3/\n";
  // One slash fewer than before. The headers take 45 bytes, so "aab" moves from offset 52 to 51,
  // and whoever still reads at 52 finds "ab /2/".
  const std::string after =
      ";; okuri-ari entries.\n;; okuri-nasi entries.\naa /1\naab /2/\naac /3/\n";
  Dictionary* d = Open(before);
  EXPECT_EQ(Complete(d, "a"), (Readings{"aa", "aab", "aac"}));
  ASSERT_TRUE(RewriteInPlace(path, after));
  EXPECT_EQ(Complete(d, "a"), Readings{});
  EXPECT_TRUE(d->tornEntrySeen.load());
}

TEST_F(CompletionTest, ReadingsBeginningWithThePrefixInFileOrder) {
  const std::string contents = EucJp(
      ";; okuri-ari entries.\nかんがえr /考/\n;; okuri-nasi entries.\n"
      "abc /ABC/\nかん /缶/\nかんじ /漢字/\n;; a comment between entries\nかんじき /樏/\n"
      "かんじょう /勘定/\nかんぜん /完全/\nき /木/\nきんし\nきんじょ /近所/\nん /ン/\n");
  Dictionary* d = Open(contents);
  struct Case {
    const char* name;
    std::string prefix;
    Readings readings;
    // 64 is more than the nine entries with candidates above, so only the last case, with 2, is
    // cut by its limit.
    std::size_t limit;
  };
  const std::vector<Case> cases = {
      {"several, the exact reading first", "かんじ", {"かんじ", "かんじき", "かんじょう"}, 64},
      {"one", "かんぜ", {"かんぜん"}, 64},
      {"the exact reading alone", "かんぜん", {"かんぜん"}, 64},
      {"none between entries", "かか", {}, 64},
      {"before the first entry", "a", {"abc"}, 64},
      {"below every entry", "!", {}, 64},
      {"the last entry", "ん", {"ん"}, 64},
      {"above every entry", "んん", {}, 64},
      {"longer than every match", "かんじきx", {}, 64},
      {"okuri-ari readings are not completed", "かんが", {}, 64},
      {"a line without candidates is passed over", "きん", {"きんじょ"}, 64},
      {"the limit keeps the first", "かん", {"かん", "かんじ"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Readings expected;
    // The cases are written in UTF-8 but the file holds EUC-JP, so the prefix and the expected
    // readings are both converted before they are compared.
    for (const std::string& r : c.readings) expected.push_back(EucJp(r));
    EXPECT_EQ(Complete(d, EucJp(c.prefix), c.limit), expected);
  }
}

TEST_F(CompletionTest, EdgePrefixesAndDictionaries) {
  Dictionary* small = Open(SmallDictionary());
  EXPECT_EQ(Complete(small, ""),
            (Readings{EucJp("かんじ"), EucJp("きょうと"), EucJp("しんかんせん")}));
  // A space ends a reading in the file, so no reading can begin with a prefix that contains one.
  EXPECT_EQ(Complete(small, "a b"), Readings{});
  EXPECT_EQ(Complete(small, std::string(kMaxKeyLength, 'a')), Readings{});
  EXPECT_EQ(Complete(small, EucJp("かん"), 0), Readings{});
  Dictionary* headerOnly = Open(EucJp(";; okuri-ari entries.\nあk /開/\n;; okuri-nasi entries.\n"));
  EXPECT_EQ(Complete(headerOnly, ""), Readings{});
  // A reading whose key would not fit a conversion request cannot be asked for, so it is left out.
  std::string longReading = "q" + std::string(kMaxKeyLength - 1, 'x');
  // The long reading is kMaxKeyLength bytes before its closing space is added. It sorts between q
  // and qy, so finding qy shows that completion goes on past it instead of stopping.
  Dictionary* longOne = Open(";; okuri-nasi entries.\nq /Q/\n" + longReading + " /L/\nqy /Y/\n");
  EXPECT_EQ(Complete(longOne, "q"), (Readings{"q", "qy"}));
}

// Beyond the probe cache's levels the bisection reads, and long runs of matches cross the
// forward reader's blocks; every result must equal trying every reading.
TEST_F(CompletionTest, AgreesWithTryingEveryReading) {
  Readings readings;
  std::string contents = GeneratedDictionary(20000, 13, &readings);
  Dictionary* d = Open(contents);
  // The last of the 20000 readings is 19999 * 3 + 1 = 59998, "r00ea5e". So r00ea still has
  // matches, r00ea6, r01d4 and r02 lie just or far above the end, and q and s sort outside all
  // readings.
  const std::vector<std::string> prefixes = {"r",       "r0",      "r00",   "r000",  "r0000",
                                             "r00001",  "r000010", "r00a",  "r01d4", "r00ea6",
                                             "r00ea60", "r00ea61", "r00ea", "r00e",  "r00f",
                                             "r02",     "r1",      "s",     "q"};
  for (const std::string& prefix : prefixes) {
    // 1 stops at the first match, while 20000 equals the number of entries and so cuts nothing.
    for (std::size_t limit : {std::size_t{1}, kMaxCompletions, std::size_t{20000}}) {
      EXPECT_EQ(Complete(d, prefix, limit), Expected(readings, prefix, limit))
          << prefix << " limit " << limit;
    }
  }
}

TEST_F(CompletionTest, LargeDictionaryAgreesWithTryingEveryReading) {
  std::string path = CopyInstalledDictionary(dir, "SKK-JISYO.L");
  if (path.empty()) GTEST_SKIP() << "/usr/share/skk/SKK-JISYO.L is not installed";
  ScopedDictionary d;
  ASSERT_EQ(OpenDictionary(d.get(), path), OpenError{});
  // The reference list is read from the same copy that was opened, so both sides see the same
  // bytes.
  Readings all = OkuriNasiReadings(ReadWholeFile(path));
  ASSERT_FALSE(all.empty());
  for (const char* utf8 : {"あ", "かんじ", "かんじき", "しんかんせん", "ん", "を", "きょう"}) {
    std::string prefix = EucJp(utf8);
    EXPECT_EQ(Complete(d.get(), prefix), Expected(all, prefix, kMaxCompletions)) << utf8;
  }
  // The first and last readings of the section put the search at its two ends.
  for (const std::string& prefix : {all.front(), all.back(), std::string("a"), std::string("~")}) {
    EXPECT_EQ(Complete(d.get(), prefix), Expected(all, prefix, kMaxCompletions)) << prefix;
  }
}

TEST_F(CompletionTest, FailedReadsGiveNothing) {
  Dictionary* d = Open(SmallDictionary());
  // The ScopedDictionary closes it again at the end of the test, so CloseDictionary has to accept
  // a dictionary that is already closed.
  CloseDictionary(d);
  EXPECT_EQ(Complete(d, EucJp("か")), Readings{});
  // The file shrinks under an open dictionary: an entry that can no longer be read ends the
  // completion with nothing, even after readings that were read.
  Dictionary* shrunk = Open(SmallDictionary());
  // nasiTable[1] is 103, where the second okuri-nasi entry starts. The かんじ entry at 83 to 102
  // stays whole and the two after it are gone, so the prefix かんじ finds a readable match and must
  // still give nothing. `path` is the file of the latest Open, the one behind `shrunk`.
  ASSERT_EQ(truncate(path.c_str(), shrunk->nasiTable[1]), 0);
  for (const std::string& prefix : {EucJp("かんじ"), EucJp("き"), std::string()}) {
    EXPECT_EQ(Complete(shrunk, prefix), Readings{}) << prefix;
  }
}

TEST_F(CompletionTest, AllocationFailureEndsTheThreadAndLeavesTheDictionaryOpen) {
  SetDiagnosticSink([](const std::string&, long) {});
  Dictionary* d = Open(SmallDictionary());
  int result = RunEndableThread(
      [](void* context) {
        // Set only here, so that opening the dictionary and starting the thread are over before an
        // allocation can fail.
        FailAllocationAfter(0);
        Complete(static_cast<Dictionary*>(context), "");
        // Reached only if the completion returns. The 1 expected below therefore cannot come from
        // this body and shows that the thread was ended before it got here.
        return 0;
      },
      d);
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(d->file.Valid());
}

}  // namespace

}  // namespace kanadamari

#include "dict/lookup.h"
#include "dict/lookup_for_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/alloc.h"
#include "common/alloc_for_testing.h"
#include "common/log.h"
#include "common/tray.h"
#include "dict/dictionary.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiagnosticSink([this](const std::string& m, long) { diagnostics.push_back(m); });
  }
  void TearDown() override {
    SetDiagnosticSink(nullptr);
    FailAllocationAfter(-1);
  }
  // Opens `contents` as a dictionary that lives as long as the test.
  Dictionary* Open(const std::string& contents) {
    std::string name = "d";
    name += std::to_string(opened.size());
    path = dir.Write(name, contents);
    opened.push_back(std::make_unique<ScopedDictionary>());
    EXPECT_EQ(OpenDictionary(opened.back()->get(), path), OpenError{});
    return opened.back()->get();
  }
  TempDir dir;
  std::string path;
  std::vector<std::unique_ptr<ScopedDictionary>> opened;
  std::vector<std::string> diagnostics;
};

TEST_F(LookupTest, SmallDictionaryMatchYieldsTheBytesAfterTheKey) {
  Dictionary* d = Open(SmallDictionary());
  std::string key = EucJp("かんじ") + " ";
  ASSERT_EQ(key.size(), 7u);
  ASSERT_EQ(d->nasiTable[0], 83u);
  for (auto lookup : {LookupCandidates, LookupCandidatesByProbes}) {
    CandidateText text = lookup(d, key.data(), key.size());
    ASSERT_NE(text.bytes, nullptr);
    EXPECT_EQ(text.View(), SmallDictionary().substr(90, 11));
    EXPECT_EQ(text.bytes.get()[text.length], '\0');
  }
}

struct LookupCase {
  const char* name;
  std::string contents;
  std::string reading;
  std::string expected;  // "<none>" when not found
};

TEST_F(LookupTest, ReadingsFindTheirEntryAndNothingElse) {
  const std::string sections = EucJp(
      ";; okuri-ari entries.\nかk /書/\nあk /開/\n>わたs /渡/\n#のとおr /#通/\n"
      ";; okuri-nasi entries.\n"
      "abc /ABC/\nak /AK/\nか /化/\nかな /仮名/\nかなり /可也/\nさ /差/\n");
  const LookupCase cases[] = {
      // A ">" or "#" before the stem does not make a reading okuri-nasi.
      {"okuri-ari suffix reading", sections, ">わたs", "/渡"},
      {"okuri-ari numeric reading", sections, "#のとおr", "/#通"},
      {"first okuri-nasi entry", sections, "abc", "/ABC"},
      {"Latin reading ending in a letter", sections, "ak", "/AK"},
      {"okuri-ari reading", sections, "あk", "/開"},
      {"okuri-ari first entry", sections, "かk", "/書"},
      {"prefix of longer readings", sections, "か", "/化"},
      {"middle reading", sections, "かな", "/仮名"},
      {"longest reading", sections, "かなり", "/可也"},
      {"last okuri-nasi entry", sections, "さ", "/差"},
      {"longer than every reading", sections, "かなりの", "<none>"},
      {"below the first entry", sections, "!", "<none>"},
      {"above the last entry", sections, "ん", "<none>"},
      {"okuri-ari reading only in okuri-nasi", sections, "かなk", "<none>"},
      {"space alone", EucJp(";; okuri-nasi entries.\n /空白/\nあ /亜/\n"), "", "/空白"},
      {"CRLF keeps the last slash", FixtureText("CRLF line ends"), "い", "/胃/意/"},
      {"CRLF okuri-ari", FixtureText("CRLF line ends"), "あk", "/開/"},
      {"text ends at its own line before a comment", FixtureText("comment lines inside sections"),
       "あ", "/亜"},
      {"okuri-ari text before a comment", FixtureText("comment lines inside sections"), "かk",
       "/書"},
      {"empty candidate list", FixtureText("entries without candidates"), "あ", "<none>"},
      {"reading without candidates", FixtureText("entries without candidates"), "い", "<none>"},
      {"entry after one without candidates", FixtureText("entries without candidates"), "う",
       "/鵜"},
      {"last line without newline", FixtureText("last line without newline"), "い", "<none>"},
      {"only the end offset", FixtureText("okuri-nasi header without entries"), "あ", "<none>"},
      {"no okuri-ari section", FixtureText("only okuri-nasi"), "あk", "<none>"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary* d = Open(c.contents);
    std::string reading = c.reading.empty() ? c.reading : EucJp(c.reading);
    std::string expected = c.expected == "<none>" ? c.expected : EucJp(c.expected);
    EXPECT_EQ(Lookup(d, reading), expected);
    EXPECT_EQ(LookupByProbes(d, reading), expected);
  }
}

// A key that runs past the end of the file compares the bytes that are there, which sort before
// it; keys that are empty or longer than the limit find nothing.
TEST_F(LookupTest, ShortReadsAndKeyLimits) {
  std::string contents = EucJp(";; okuri-nasi entries.\nあ /亜/\nい /胃/\n");
  Dictionary* d = Open(contents);
  std::string pastTheEnd = EucJp("い /胃/\nう");
  EXPECT_EQ(Lookup(d, pastTheEnd), "<none>");
  EXPECT_EQ(LookupByProbes(d, pastTheEnd), "<none>");
  EXPECT_EQ(LookupCandidates(d, "", 0).bytes, nullptr);
  std::string longKey(kMaxKeyLength + 1, 'a');
  longKey.back() = ' ';
  EXPECT_EQ(LookupCandidates(d, longKey.data(), longKey.size()).bytes, nullptr);
  EXPECT_EQ(LookupCandidatesByProbes(d, longKey.data(), longKey.size()).bytes, nullptr);
}

// The end probes decide readings outside the section's range; the first and last entries are
// found by them without bisecting.
TEST_F(LookupTest, EndProbesBoundTheReadsOfOkuriNasiSearches) {
  std::vector<std::string> readings;
  Dictionary* d = Open(GeneratedDictionary(1000, 0, &readings));
  struct Case {
    std::string reading;
    bool found;
    long reads;  // with one read per probe, the text read included
  } cases[] = {
      {readings.back(), true, 2},
      {readings.front(), true, 3},
      {"z", false, 1},  // after the last entry
      {"a", false, 2},  // before the first
      {"r", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    ResetLookupReadCount();
    EXPECT_EQ(LookupByProbes(d, c.reading) != "<none>", c.found);
    EXPECT_EQ(LookupReadCount(), c.reads);
  }
}

TEST_F(LookupTest, ClosedDictionaryFindsNothingWithoutReading) {
  Dictionary* d = Open(SmallDictionary());
  CloseDictionary(d);
  ResetLookupReadCount();
  EXPECT_EQ(Lookup(d, EucJp("かんじ")), "<none>");
  EXPECT_EQ(LookupByProbes(d, EucJp("かんじ")), "<none>");
  EXPECT_EQ(LookupReadCount(), 0);
}

// Every reading of `d` and a set of misses give the same result both ways.
void ExpectFastPathAgrees(Dictionary* d, const std::vector<std::string>& readings) {
  for (const std::string& r : readings) {
    std::string before(1, '\x7f');
    before.append(r);
    for (const std::string& key : {r, r + "x", r.substr(0, r.size() / 2), before}) {
      ASSERT_EQ(Lookup(d, key), LookupByProbes(d, key)) << key;
    }
  }
}

// The readings of every line of a dictionary text, whatever its section.
std::vector<std::string> ReadingsOf(const std::string& contents) {
  std::vector<std::string> readings;
  std::size_t start = 0;
  while (start < contents.size()) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    std::string line = contents.substr(start, end - start);
    readings.push_back(line.substr(0, line.find(' ')));
    start = end + 1;
  }
  return readings;
}

TEST_F(LookupTest, FastPathAgreesWithOneReadPerProbe) {
  for (const Fixture& f : Fixtures()) {
    SCOPED_TRACE(f.name);
    path = dir.Write("agree", f.contents);
    ScopedDictionary d;
    if (OpenDictionary(d.get(), path) != OpenError{}) continue;
    ExpectFastPathAgrees(d.get(), ReadingsOf(f.contents));
  }
  std::vector<std::string> readings;
  std::string generated = GeneratedDictionary(20000, 13, &readings);
  {
    SCOPED_TRACE("generated");
    ExpectFastPathAgrees(Open(generated), readings);
  }
  {
    // A range wider than the block buffer is narrowed with single probes first.
    SCOPED_TRACE("wide range");
    std::string wide = generated;
    wide.insert(wide.find("\nr000100 ") + 1, ";; " + std::string(3 << 20, 'w') + "\n");
    ExpectFastPathAgrees(Open(wide), readings);
  }
  // Swapping every 17th line with its neighbour leaves an okuri-nasi section out of order: the
  // bisection goes astray the same way in both forms.
  std::string shuffled;
  std::size_t at = 0;
  std::vector<std::string> full;
  while (at < generated.size()) {
    std::size_t end = generated.find('\n', at);
    full.push_back(generated.substr(at, end - at + 1));
    at = end + 1;
  }
  for (std::size_t i = 8; i + 1 < full.size(); i += 17) std::swap(full[i], full[i + 1]);
  for (const std::string& l : full) shuffled += l;
  SCOPED_TRACE("unsorted");
  ExpectFastPathAgrees(Open(shuffled), readings);
}

// The candidate text of each entry of a dictionary text, by reading.
std::map<std::string, std::string> TextsOf(const std::string& contents) {
  std::map<std::string, std::string> texts;
  std::size_t start = 0;
  for (std::size_t end; (end = contents.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = contents.substr(start, end - start);
    std::size_t space = line.find(' ');
    if (line[0] != ';' && space != std::string::npos && line.size() > space + 2) {
      texts[line.substr(0, space)] = line.substr(space + 1, line.size() - space - 2);
    }
  }
  return texts;
}

// A file rewritten in place under its tables: each lookup answers the entry's line as the file
// now holds it or nothing, never bytes cut from other lines, and a lookup that finds bytes that
// do not fit marks the dictionary for its reopen. A rewrite that moves no entry answers the new
// texts unmarked.
TEST_F(LookupTest, RewriteInPlaceAnswersStaleOrNothingNeverTornBytes) {
  std::vector<std::string> readings;
  const std::string before = GeneratedDictionary(3000, 0, &readings);
  auto shifted = [&](int by) {
    std::string after = before;
    if (by > 0) after.insert(after.find('\n') + 1, ";;" + std::string(by - 1, 'x') + "\n");
    if (by < 0) after.erase(after.find("c10/") + 1, -by);  // from one entry's text on
    return after;
  };
  std::string retyped = before;
  for (char& c : retyped) c = c == 'x' ? 'y' : c;
  struct Case {
    const char* name;
    std::string after;
    bool marked;
  } cases[] = {
      {"one byte inserted near the start", shifted(1), true},
      {"a comment line inserted", shifted(40), true},
      {"one byte removed", shifted(-1), true},
      {"three bytes removed", shifted(-3), true},
      {"texts changed in place", retyped, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary* d = Open(before);
    for (std::size_t i = 0; i < readings.size(); i += 97) Lookup(d, readings[i]);
    EXPECT_FALSE(d->tornEntrySeen.load());
    ASSERT_TRUE(RewriteInPlace(path, c.after));
    std::map<std::string, std::string> now = TextsOf(c.after);
    long misses = 0;
    for (const std::string& r : readings) {
      for (auto lookup : {Lookup, LookupByProbes}) {
        std::string found = lookup(d, r);
        misses += found == "<none>";
        if (found != "<none>") {
          ASSERT_EQ(found, now[r]) << r;
        }
      }
    }
    EXPECT_EQ(d->tornEntrySeen.load(), c.marked);
    EXPECT_EQ(misses > 0, c.marked);
  }
}

struct FailingLookup {
  Dictionary* dictionary;
  std::string key;
};

int LookUpWithFailingAllocation(void* context) {
  auto* work = static_cast<FailingLookup*>(context);
  FailAllocationAfter(0);
  LookupCandidates(work->dictionary, work->key.data(), work->key.size());
  return 0;
}

std::vector<int> g_icons;

// The text's allocation failing ends the thread; the dictionary, which other threads may be
// reading, stays open and answers.
TEST_F(LookupTest, FailingTextAllocationEndsTheThreadAndLeavesTheDictionaryOpen) {
  Dictionary* d = Open(SmallDictionary());
  g_icons.clear();
  SetTrayIconHook([](int id) { g_icons.push_back(id); });
  FailingLookup work{d, EucJp("かんじ") + " "};
  int result = 0;
  std::thread worker([&] { result = RunEndableThread(LookUpWithFailingAllocation, &work); });
  worker.join();
  SetTrayIconHook(nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(diagnostics, std::vector<std::string>{"HeapAlloc error"});
  EXPECT_EQ(g_icons, std::vector<int>{kIconStopped});
  EXPECT_TRUE(d->file.Valid());
  EXPECT_NE(Lookup(d, EucJp("かんじ")), "<none>");
}

}  // namespace

}  // namespace kanadamari

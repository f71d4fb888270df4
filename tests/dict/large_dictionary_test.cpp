#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dict/completion.h"
#include "dict/dictionary.h"
#include "dict/lookup.h"
#include "dict/lookup_for_testing.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

struct Entry {
  std::string reading;
  std::string text;  // the line after the reading and its space, less the final "/"
  bool okuriAriSection;
};

// Walks the file on its own terms: header lines switch sections, comment lines are skipped.
std::vector<Entry> EntriesOf(const std::string& contents) {
  std::vector<Entry> entries;
  int section = 0;  // 0 before any header, 1 okuri-ari, 2 okuri-nasi
  std::size_t start = 0;
  while (true) {
    std::size_t end = contents.find('\n', start);
    if (end == std::string::npos) break;
    std::string line = contents.substr(start, end - start);
    start = end + 1;
    if (line.rfind(";; okuri-ari entries.", 0) == 0) {
      section = 1;
    } else if (line.rfind(";; okuri-nasi entries.", 0) == 0) {
      section = 2;
    } else if (section != 0 && !line.empty() && line[0] != ';') {
      std::size_t space = line.find(' ');
      if (space == std::string::npos || line.size() < space + 2) continue;
      entries.push_back(
          {line.substr(0, space), line.substr(space + 1, line.size() - space - 2), section == 1});
    }
  }
  return entries;
}

// The section a reading is searched in: okuri-ari for a final letter after a stem that holds a
// non-ASCII byte ("わたs", ">わたs", "#のとおr").
bool SearchedInOkuriAri(const std::string& reading) {
  if (reading.empty()) return false;
  unsigned char last = reading.back();
  if (last < 'a' || last > 'z') return false;
  for (std::size_t i = 0; i + 1 < reading.size(); ++i) {
    if (static_cast<unsigned char>(reading[i]) >= 0x80) return true;
  }
  return false;
}

// An installed dictionary copied and opened, with its entries as the file lists them.
struct InstalledDictionary {
  TempDir dir;
  std::string path;
  std::vector<Entry> entries;
  ScopedDictionary d;

  // False when `name` is not installed.
  bool Open(const std::string& name) {
    path = CopyInstalledDictionary(dir, name);
    if (path.empty()) return false;
    entries = EntriesOf(ReadWholeFile(path));
    EXPECT_EQ(OpenDictionary(d.get(), path), OpenError{});
    return true;
  }
};

class LargeDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed.Open("SKK-JISYO.L")) GTEST_SKIP() << "SKK-JISYO.L is not installed";
  }
  InstalledDictionary installed;
  std::vector<Entry>& entries = installed.entries;
  ScopedDictionary& d = installed.d;
};

struct WalkedDictionary {
  const char* name;
  bool outOfOrder;  // a section out of byte order, searched in the order kept in memory
  long marked;      // at least this many okuri-ari readings led by ">" or "#"
};
void PrintTo(const WalkedDictionary& walked, std::ostream* out) {
  *out << walked.name;
}

// Debian's dictionaries (skkdic, skkdic-extra) as found: SKK-JISYO.geo and .requested hold
// numeric okuri-ari readings ("#のとおr", "#わk"); .noregist, .JIS2004 and .JIS3_4 have entries
// out of byte order.
const WalkedDictionary kWalked[] = {
    {"SKK-JISYO.L", false, 300},        {"SKK-JISYO.geo", false, 5},
    {"SKK-JISYO.requested", false, 17}, {"SKK-JISYO.noregist", true, 0},
    {"SKK-JISYO.JIS2004", true, 0},     {"SKK-JISYO.JIS3_4", true, 0},
};

class WalkedDictionaryTest : public ::testing::TestWithParam<WalkedDictionary> {};

// Every entry, the suffix (">わたs") and numeric ("#のとおr") okuri-ari readings included, is in
// the section its reading is searched in, and is found with its own line.
TEST_P(WalkedDictionaryTest, EveryEntryIsFoundWithItsOwnLine) {
  const WalkedDictionary& walked = GetParam();
  InstalledDictionary installed;
  if (!installed.Open(walked.name)) GTEST_SKIP() << walked.name << " is not installed";
  Dictionary* d = installed.d.get();
  EXPECT_EQ(d->nasiOrder != nullptr || d->ariOrder != nullptr, walked.outOfOrder);
  std::set<std::string> readings[2];
  long marked = 0;
  for (const Entry& e : installed.entries) {
    readings[e.okuriAriSection].insert(e.reading);
    ASSERT_EQ(SearchedInOkuriAri(e.reading), e.okuriAriSection) << e.reading;
    marked += e.okuriAriSection && (e.reading[0] == '>' || e.reading[0] == '#');
    ASSERT_EQ(Lookup(d, e.reading), e.text) << e.reading;
  }
  EXPECT_GE(marked, walked.marked);
  // Altered readings: one byte short, one letter longer, a different last byte.
  const std::vector<Entry>& entries = installed.entries;
  for (std::size_t i = 0; i < entries.size(); i += 7) {
    const std::string& r = entries[i].reading;
    std::string shorter = r.substr(0, r.size() - 1);
    std::string altered = r;
    altered.back() = static_cast<char>(altered.back() ^ 0x01);
    for (const std::string& miss : {shorter, r + "q", altered}) {
      if (readings[SearchedInOkuriAri(miss)].count(miss) != 0) continue;
      ASSERT_EQ(Lookup(d, miss), "<none>") << miss;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Installed, WalkedDictionaryTest, ::testing::ValuesIn(kWalked),
                         [](const auto& info) {
                           std::string name = info.param.name + sizeof "SKK-JISYO." - 1;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

TEST_F(LargeDictionaryTest, FastPathAgreesAndCostsAtMostTwoReads) {
  long lookups = 0;
  long reads = 0;
  long most = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& r = entries[i].reading;
    std::vector<std::string> keys{r};
    if (i % 10 == 0) keys.insert(keys.end(), {r.substr(0, r.size() - 1), r + "q"});
    for (const std::string& key : keys) {
      ResetLookupReadCount();
      std::string fast = Lookup(d.get(), key);
      long cost = LookupReadCount();
      most = std::max(most, cost);
      reads += cost;
      ++lookups;
      ASSERT_EQ(fast, LookupByProbes(d.get(), key)) << key;
    }
  }
  EXPECT_LE(most, 2);
  RecordProperty("preads_per_lookup_x1000", static_cast<int>(reads * 1000 / lookups));
}

// Several threads look up and complete on one open Dictionary at once: a lookup that kept any
// scratch in the Dictionary would hand one thread's bytes to another.
TEST_F(LargeDictionaryTest, ConcurrentLookupsAndCompletionsOnOneDictionaryAgree) {
  constexpr unsigned kThreads = 4;
  std::atomic<long> wrong{0};
  std::atomic<long> completed{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = t; i < entries.size(); i += kThreads) {
        const Entry& e = entries[i];
        if (SearchedInOkuriAri(e.reading) != e.okuriAriSection) continue;
        if (Lookup(d.get(), e.reading) != e.text) ++wrong;
        if (e.okuriAriSection || i % 16 != t) continue;
        Completions found = CompleteReadings(d.get(), e.reading.data(), e.reading.size(), 1);
        std::string first(found.View());
        // The first reading that begins with a whole reading is that reading itself.
        if (first != e.reading + " ") ++wrong;
        ++completed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(completed.load(), 0);
}

}  // namespace

}  // namespace kanadamari

#include "dict/dictionary.h"

#include <gtest/gtest.h>

#include "dict/lookup.h"
#include "tests/dict/dict_test_support.h"

namespace {

TEST(OpenDictionary, SmallDictionaryGivesBothTablesAndIndex) {
  TempDir dir;
  std::string path = dir.Write("SKK-JISYO.small", SmallDictionary());
  ASSERT_EQ(ReadWholeFile(path).size(), 146u);
  ScopedDictionary d;
  ASSERT_EQ(OpenDictionary(d.get(), path), 0);
  Tables expected{{33, 48, 60}, {83, 103, 121, 146}};
  EXPECT_EQ(TablesOf(d.dictionary), expected);
  EXPECT_EQ(ReadWholeFile(path + ".index").size(), 48u);
  EXPECT_EQ(Lookup(d.get(), Euc("かんじ")), Euc("/漢字/監/幹"));
}

}  // namespace

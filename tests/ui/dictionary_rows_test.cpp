#include "ui/dictionary_rows.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

constexpr char kHeader[] = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";

// Each entry of the list shows its kind, encoding and count when it answers, else why not;
// a list made without opening (a refused port) says it is not open.
TEST(DictionaryRows, ShowEachEntrysKindEncodingCountAndState) {
  TempDir dir;
  std::string euc = dir.Write("SKK-JISYO.test", std::string(kHeader) + "a /a/\nb /b/\n");
  std::string utf8 = dir.Write("SKK-JISYO.test.utf8", std::string(kHeader) + "c /c/\n");
  std::string missing = dir.path() + "/none";
  DictionaryStore store;
  store.Reload({euc, utf8, missing, dir.path()});
  std::vector<DictionaryRow> rows = DictionaryRows(*store.Current());
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    std::string path, kind, encoding, entries, state;
    bool answering;
  } expected[] = {
      {euc, "SKK-JISYO", "euc-jis-2004", "2", "応答中", true},
      {utf8, "SKK-JISYO", "utf-8", "1", "応答中", true},
      {missing, "", "", "", "辞書ファイルがありません", false},
      {dir.path(), "", "", "", "辞書ではなくディレクトリです", false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].path, expected[i].path);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_EQ(rows[i].encoding, expected[i].encoding);
    EXPECT_EQ(rows[i].entries, expected[i].entries);
    EXPECT_EQ(rows[i].state, expected[i].state);
    EXPECT_EQ(rows[i].answering, expected[i].answering);
  }

  store.Reload({euc, missing + "2"}, /*open=*/false);
  rows = DictionaryRows(*store.Current());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, "応答中") << "an entry open before stays open";
  EXPECT_EQ(rows[1].state, "開いていません");
}

}  // namespace

}  // namespace kanadamari

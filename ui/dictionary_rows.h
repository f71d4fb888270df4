#pragma once

#include <string>
#include <vector>

#include "dict/dictionary_store.h"

namespace kanadamari {

// What the main window's dictionary list shows of each entry of the store's list, in Japanese.
struct DictionaryRow {
  std::string path;      // the entry's resolved path or address
  std::string kind;      // "SKK-JISYO", "cdb", "SKK サーバー", "変換サービス"
  std::string encoding;  // "euc-jis-2004", "utf-8"; empty where it does not answer or is remote
  std::string entries;   // readings held; empty for remote kinds and where it does not answer
  std::string state;     // "応答中", "開いていません", or why it did not open
  bool answering = false;
};

std::vector<DictionaryRow> DictionaryRows(const StoreSnapshot& snapshot);

}  // namespace kanadamari

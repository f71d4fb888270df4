#include "tests/server/test_support.h"

void UseDictionaries(DictionaryStore* store, const std::vector<std::string>& paths) {
  store->Reload(paths);
}

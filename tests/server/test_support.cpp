/*
 * Lets server tests load dictionaries through the store's own Reload.
 */
#include "tests/server/test_support.h"

namespace kanadamari {

void UseDictionaries(DictionaryStore* store, const std::vector<std::string>& paths) {
  store->Reload(paths);
}

}  // namespace kanadamari

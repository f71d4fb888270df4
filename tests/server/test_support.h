#pragma once

#include "dict/dictionary_store.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/loopback.h"
#include "tests/support/recording.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_reply.h"
#include "tests/support/wait.h"

namespace kanadamari {

// The server suite's own helpers, beside the shared ones above (tests/support).

// Makes the dictionaries at `paths` (in this order) the current list, opened.
void UseDictionaries(DictionaryStore* store, const std::vector<std::string>& paths);

}  // namespace kanadamari

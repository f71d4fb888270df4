#pragma once

#include <string>

#include "common/env.h"

namespace kanadamari {

// Where a dictionary's index file lives. Beside the dictionary ("<dictionary path>.index") when
// that directory is writable and not under /usr; otherwise in <cacheHome>/kanadamari/ as
// "<dictionary file name>-<16 hex digits of a hash of its absolute path>.index". Nothing is
// ever placed under /usr: without a usable cache the dictionary has no index (it is scanned at
// each opening).

struct IndexPlaces {
  std::string cacheHome;  // the user's cache directory; empty when unknown
  Env* env;               // asked whether the dictionary's directory is writable
};

// The index path for `dictionaryPath`, or empty when it gets none. Decides only; creates nothing.
std::string IndexPathIn(const std::string& dictionaryPath, const IndexPlaces& places);

// The same with the user's cache directory and the real file system; creates the cache
// directory (0700) when the index goes there. Safe to call from any thread.
std::string IndexPathFor(const std::string& dictionaryPath);

}  // namespace kanadamari

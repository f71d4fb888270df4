#pragma once

#include <cstddef>
#include <string_view>

#include "common/alloc.h"

namespace kanadamari {

struct Dictionary;

// The most readings one completion reply holds.
constexpr std::size_t kMaxCompletions = 64;

// Readings found by CompleteReadings: `count` readings back to back in `bytes`, each followed by
// one space (the form a conversion request sends), owned; bytes is nullptr for none.
struct Completions {
  AllocatedPtr<char> bytes;
  std::size_t length = 0;
  std::size_t count = 0;
  std::string_view View() const { return std::string_view(bytes.get(), length); }
};

// The first `limit` readings of the okuri-nasi section of an open dictionary that begin with
// `prefix` (prefixLength bytes holding no space, below kMaxKeyLength), in search order; a reading
// equal to the prefix counts. The first candidate is found by a lower-bound bisection over the
// section (which is sorted ascending), the others by reading on while readings begin with the
// prefix, so only the entries read are touched. A reading whose key (reading and space) would not
// fit a conversion request is passed over. Empty (bytes nullptr) when none begins with the prefix,
// the dictionary is closed, or a read fails; a read that comes up short at the end of the file
// sorts before the prefix, as in the lookup. An entry that does not start a line (the file was
// rewritten in place since the open) ends the search with nothing and marks the Dictionary, as a
// lookup does. Nothing is allocated but the returned bytes, whose
// failing allocation ends the thread (common/alloc.h). Writes nothing
// into the Dictionary: any number of threads may complete and look up on one open Dictionary at
// once, but not while it is opened or closed.
Completions CompleteReadings(Dictionary* dictionary, const char* prefix, std::size_t prefixLength,
                             std::size_t limit);

}  // namespace kanadamari

#pragma once

#include <cstddef>
#include <string_view>

#include "common/alloc.h"

namespace kanadamari {

struct Dictionary;

// The longest key a lookup compares: the reading and its space.
constexpr std::size_t kMaxKeyLength = 1024;

// A lookup's candidate text: `length` bytes and a zero byte, owned; bytes is nullptr for none.
struct CandidateText {
  AllocatedPtr<char> bytes;
  std::size_t length = 0;
  std::string_view View() const { return std::string_view(bytes.get(), length); }
};

// Looks up `key` (the reading followed by exactly one space; keyLength counts the space and is at
// most kMaxKeyLength) in an open dictionary. Returns the candidate text; none (bytes nullptr)
// when the dictionary does not hold the reading, is closed, the key is empty or too long, or a
// read fails or comes up short. The text is the entry's line after the key without its last "/" and
// newline. Usually costs one pread. The entry's bytes are checked before they are answered: its
// line starts with the key and "/" and ends in "/" at its newline before the next entry. An entry
// that fails (the file was rewritten in place under the tables, a read came up short) answers
// nothing and sets the Dictionary's tornEntrySeen. Writes nothing else into the Dictionary: any
// number of threads may look up on one open Dictionary at once, but not while it is opened or
// closed. A failing allocation of the text ends the thread and leaves the Dictionary open
// (common/alloc.h).
CandidateText LookupCandidates(Dictionary* dictionary, const char* key, std::size_t keyLength);

}  // namespace kanadamari

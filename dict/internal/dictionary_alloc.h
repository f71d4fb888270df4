#pragma once

#include <cstddef>

#include "common/alloc.h"

namespace kanadamari {

struct Dictionary;

// Allocation of a Dictionary's own buffers while it is opened (tables, lines, caches), before any
// other thread can see it: when it fails, the Dictionary is closed before the calling thread ends.
// An open Dictionary is shared by every thread that answers, so what its lookups allocate comes
// from AllocOrExit alone and leaves it open.
void* DictionaryAlloc(Dictionary* dictionary, std::size_t size);
void* DictionaryReAlloc(Dictionary* dictionary, void* block, std::size_t size);

// The cleanup of the two above, for ReAllocOwnedOrExit: closes the Dictionary.
AllocCleanup ClosingCleanup(Dictionary* dictionary);

// `count` elements of T from DictionaryAlloc, owned.
template <typename T>
AllocatedPtr<T> DictionaryArray(Dictionary* dictionary, std::size_t count) {
  return AllocatedPtr<T>(static_cast<T*>(DictionaryAlloc(dictionary, count * sizeof(T))));
}

}  // namespace kanadamari

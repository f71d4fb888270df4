#pragma once

#include <cstddef>
#include <cstdlib>

#include "common/alloc.h"

struct Dictionary;

// Allocation of a Dictionary's own buffers (tables, lines, candidate texts, caches): when it
// fails, the Dictionary is closed before the calling thread ends.
void* DictionaryAlloc(Dictionary* dictionary, std::size_t size);
void* DictionaryReAlloc(Dictionary* dictionary, void* block, std::size_t size);

// Frees a temporary block on every path out of a scope, the thread-ending unwind included.
struct FreeGuard {
  void* block = nullptr;
  FreeGuard() = default;
  explicit FreeGuard(void* b) : block(b) {}
  ~FreeGuard() { std::free(block); }
  FreeGuard(const FreeGuard&) = delete;
  FreeGuard& operator=(const FreeGuard&) = delete;
  // Hands the block to the caller.
  void* Release() {
    void* b = block;
    block = nullptr;
    return b;
  }
};

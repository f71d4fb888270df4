#pragma once

#include <cstdlib>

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

#pragma once

#include <cstddef>

#include "common/alloc.h"

namespace kanadamari {

// Bytes waiting to go to one client, in the order they were appended. Sent from the front; grows
// with ReAllocOrExit, so running out of memory ends the server thread rather than losing bytes.
// Owns its bytes; move-only, and a buffer moved from is only destroyed or assigned to.
struct OutputBuffer {
  AllocatedPtr<char> data;
  std::size_t start = 0;  // first byte not yet sent
  std::size_t end = 0;    // one past the last byte appended
  std::size_t capacity = 0;
};

inline std::size_t PendingBytes(const OutputBuffer& buffer) {
  return buffer.end - buffer.start;
}
inline const char* PendingData(const OutputBuffer& buffer) {
  return buffer.data.get() + buffer.start;
}

void AppendOutput(OutputBuffer* buffer, const void* bytes, std::size_t size);

// Drops the first `size` pending bytes (they have been sent).
void ConsumeOutput(OutputBuffer* buffer, std::size_t size);

// Drops everything and releases the memory.
void ClearOutput(OutputBuffer* buffer);

}  // namespace kanadamari

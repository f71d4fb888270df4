/*
 * Keeps the unsent bytes as one contiguous run between start and end: appending reclaims the sent
 * space at the front before it grows the block, and consuming rewinds to the front once everything
 * is sent.
 */
#include "server/output_buffer.h"

#include <cstring>

#include "server/client_limits.h"

namespace kanadamari {

namespace {

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

void AppendOutput(OutputBuffer* buffer, const void* bytes, std::size_t size) {
  if (size == 0) return;
  if (buffer->capacity - buffer->end < size && buffer->start > 0) {
    std::size_t pending = PendingBytes(*buffer);
    std::memmove(buffer->data.get(), buffer->data.get() + buffer->start, pending);
    buffer->start = 0;
    buffer->end = pending;
  }
  if (buffer->capacity - buffer->end < size) {
    // With capacity 4096, end 4000 and 5000 bytes to add, 8192 leaves only 4192 free, so the
    // capacity becomes 16384.
    std::size_t capacity = buffer->capacity == 0 ? kFirstCapacity : buffer->capacity;
    while (capacity - buffer->end < size) capacity *= 2;
    ReAllocOwnedOrExit(&buffer->data, capacity);
    buffer->capacity = capacity;
  }
  std::memcpy(buffer->data.get() + buffer->end, bytes, size);
  buffer->end += size;
}

void ConsumeOutput(OutputBuffer* buffer, std::size_t size) {
  buffer->start += size;
  if (buffer->start < buffer->end) return;
  buffer->start = 0;
  buffer->end = 0;
  // A block grown past the kept size is released once drained; a smaller one stays for the next
  // append.
  if (buffer->capacity > kKeptOutputCapacity) ClearOutput(buffer);
}

void ClearOutput(OutputBuffer* buffer) {
  buffer->data.reset();
  buffer->start = 0;
  buffer->end = 0;
  buffer->capacity = 0;
}

}  // namespace kanadamari

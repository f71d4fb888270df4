#include "server/output_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/alloc.h"
#include "server/client_limits.h"

namespace kanadamari {

namespace {

constexpr std::size_t kFirstCapacity = 4096;

}  // namespace

OutputBuffer::~OutputBuffer() {
  std::free(data);
}

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      start(std::exchange(other.start, 0)),
      end(std::exchange(other.end, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data);
    data = std::exchange(other.data, nullptr);
    start = std::exchange(other.start, 0);
    end = std::exchange(other.end, 0);
    capacity = std::exchange(other.capacity, 0);
  }
  return *this;
}

void AppendOutput(OutputBuffer* buffer, const void* bytes, std::size_t size) {
  if (size == 0) return;
  if (buffer->capacity - buffer->end < size && buffer->start > 0) {
    std::size_t pending = PendingBytes(*buffer);
    std::memmove(buffer->data, buffer->data + buffer->start, pending);
    buffer->start = 0;
    buffer->end = pending;
  }
  if (buffer->capacity - buffer->end < size) {
    std::size_t capacity = buffer->capacity == 0 ? kFirstCapacity : buffer->capacity;
    while (capacity - buffer->end < size) capacity *= 2;
    buffer->data = static_cast<char*>(ReAllocOrExit(buffer->data, capacity));
    buffer->capacity = capacity;
  }
  std::memcpy(buffer->data + buffer->end, bytes, size);
  buffer->end += size;
}

void ConsumeOutput(OutputBuffer* buffer, std::size_t size) {
  buffer->start += size;
  if (buffer->start < buffer->end) return;
  buffer->start = 0;
  buffer->end = 0;
  if (buffer->capacity > kKeptOutputCapacity) ClearOutput(buffer);
}

void ClearOutput(OutputBuffer* buffer) {
  std::free(buffer->data);
  buffer->data = nullptr;
  buffer->start = 0;
  buffer->end = 0;
  buffer->capacity = 0;
}

}  // namespace kanadamari

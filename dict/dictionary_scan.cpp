#include <cerrno>
#include <cstring>

#include "common/file_util.h"
#include "common/log.h"
#include "dict/dictionary.h"
#include "dict/internal/dictionary_alloc.h"
#include "dict/internal/scan_state.h"

namespace kanadamari {

namespace {

// Large reads keep the scan bound by memory bandwidth rather than by system calls.
constexpr std::size_t kScanBufferSize = 256 * 1024;

// A line that may span several buffer fills: where it starts and its first bytes.
struct PendingLine {
  bool open = false;
  uint64_t start = 0;
  char head[kScanHeadLength];
  std::size_t headLength = 0;
};

// Feeds the complete lines of one buffer fill to the state machine; false when one was rejected.
bool ScanBuffer(ScanState* state, PendingLine* line, const char* buffer, std::size_t size,
                uint64_t position) {
  std::size_t i = 0;
  while (i < size) {
    if (!line->open) {
      line->open = true;
      line->start = position + i;
      line->headLength = 0;
    }
    const void* newline = std::memchr(buffer + i, '\n', size - i);
    std::size_t end = newline ? static_cast<const char*>(newline) - buffer + 1 : size;
    std::size_t take = std::min(kScanHeadLength - line->headLength, end - i);
    std::memcpy(line->head + line->headLength, buffer + i, take);
    line->headLength += take;
    i = end;
    if (newline != nullptr) {
      line->open = false;
      if (!ScanLine(state, line->start, line->head, line->headLength)) return false;
    }
  }
  return true;
}

}  // namespace

bool ScanDictionary(Dictionary* dictionary) {
  if (!dictionary->file.Valid()) return false;
  ScanState state;
  if (!BeginScan(&state, dictionary)) return false;
  AllocatedPtr<char> buffer = DictionaryArray<char>(dictionary, kScanBufferSize);
  char* bytes = buffer.get();
  PendingLine line;
  uint64_t position = 0;
  for (;;) {
    long n = dictionary->file.ReadAt(bytes, kScanBufferSize, position);
    if (n < 0) {
      // A read error is not the end of the file: tables built from part of it would be wrong.
      LogDiagnostic("error reading dictionary", errno);
      AbandonScan(&state);
      return false;
    }
    if (n == 0) break;
    if (!ScanBuffer(&state, &line, bytes, static_cast<std::size_t>(n), position)) {
      AbandonScan(&state);
      return false;
    }
    position += static_cast<uint64_t>(n);
  }
  // A last line without a newline is not an entry: the tables end where it starts.
  return FinishScan(&state, line.open ? line.start : position);
}

}  // namespace kanadamari

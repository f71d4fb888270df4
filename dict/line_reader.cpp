/*
 * Walks a dictionary file line by line with small positional reads and hands the head of each
 * complete line, with its file offset, to a scan. The loop and the line reader share the
 * dictionary's linePosition: it starts at 0, and a returned line leaves it just past its newline.
 * A scan that has begun ends in FinishScan when no further line comes, or in AbandonScan when a
 * line is refused.
 */
#include <cstring>

#include "dict/dictionary.h"
#include "dict/internal/dictionary_alloc.h"
#include "dict/internal/scan_state.h"

namespace kanadamari {

namespace {

constexpr std::size_t kChunk = 32;

}  // namespace

AllocatedPtr<char> ReadDictionaryLine(Dictionary* dictionary, std::size_t* length) {
  if (!dictionary->file.Valid()) return nullptr;
  AllocatedPtr<char> line = DictionaryArray<char>(dictionary, kChunk + 1);
  std::size_t accumulated = 0;
  for (;;) {
    char* bytes = line.get();
    long n = dictionary->file.ReadAt(bytes + accumulated, kChunk, dictionary->linePosition);
    if (n <= 0) return nullptr;  // a last line without a newline is never returned
    const void* found = std::memchr(bytes + accumulated, '\n', static_cast<std::size_t>(n));
    if (found != nullptr) {
      std::size_t size = static_cast<const char*>(found) - bytes + 1;
      bytes[size] = '\0';
      // The bytes read after the newline belong to the next line: step back over them.
      dictionary->linePosition += size - accumulated;
      if (length != nullptr) *length = size;
      return line;
    }
    accumulated += static_cast<std::size_t>(n);
    dictionary->linePosition += static_cast<uint64_t>(n);
    // Keeps room for a full chunk and the zero byte: a 40-byte line is read at its offsets 0 and
    // 32, the second time into 65 bytes.
    ReAllocOwnedOrExit(&line, accumulated + kChunk + 1, ClosingCleanup(dictionary));
  }
}

bool ScanDictionaryByLines(Dictionary* dictionary) {
  if (!dictionary->file.Valid()) return false;
  ScanState state;
  if (!BeginScan(&state, dictionary)) return false;
  dictionary->linePosition = 0;
  for (;;) {
    // Taken before the call, because an unfinished last line moves linePosition too; FinishScan
    // gets the end of the last complete line.
    uint64_t offset = dictionary->linePosition;
    std::size_t length = 0;
    AllocatedPtr<char> line = ReadDictionaryLine(dictionary, &length);
    if (line == nullptr) return FinishScan(&state, offset);
    std::size_t head = std::min(length, kScanHeadLength);
    if (!ScanLine(&state, offset, line.get(), head)) {
      AbandonScan(&state);
      return false;
    }
  }
}

}  // namespace kanadamari

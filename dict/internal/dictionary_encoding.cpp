#include "dict/internal/dictionary_encoding.h"

#include <string_view>

namespace kanadamari {

namespace {

// Enough for the "-*- ... -*-" line of every dictionary we know; a tag further on is not seen.
constexpr std::size_t kFirstLineBytes = 512;

}  // namespace

TextEncoding ReadDictionaryEncoding(const ReadOnlyFile& file, const std::string& path) {
  char start[kFirstLineBytes];
  long n = file.ReadAt(start, sizeof start, 0);
  std::string_view firstLine(start, n > 0 ? static_cast<std::size_t>(n) : 0);
  return DictionaryEncodingOf(firstLine, path);
}

}  // namespace kanadamari

#include "dict/lookup.h"

#include <cstdint>
#include <cstring>

#include "dict/dictionary.h"
#include "dict/internal/dict_counters.h"
#include "dict/internal/dictionary_alloc.h"
#include "dict/internal/free_guard.h"
#include "dict/internal/section_order.h"
#include "dict/internal/section_search.h"

namespace {

// An okuri-ari reading ends in a romaji letter after a stem that holds kana (a byte of 0x80 or
// above): "わたs", and also a suffix ">わたs" or a numeric "#のとおr". "abc" stays okuri-nasi.
SectionKind SectionFor(SearchKey key) {
  if (key.length < 2) return SectionKind::kOkuriNasi;
  unsigned char last = key.bytes[key.length - 2];
  if (last < 'a' || last > 'z') return SectionKind::kOkuriNasi;
  for (std::size_t i = 0; i + 2 < key.length; ++i) {
    if (key.bytes[i] >= 0x80) return SectionKind::kOkuriAri;
  }
  return SectionKind::kOkuriNasi;
}

const uint32_t* TableOf(const Dictionary* dictionary, SectionKind kind) {
  return kind == SectionKind::kOkuriAri ? dictionary->ariTable : dictionary->nasiTable;
}

// The table index of the entry a search found at `position`.
uint32_t EntryFound(const Dictionary* dictionary, SectionKind kind, int64_t position) {
  const uint32_t* order =
      kind == SectionKind::kOkuriAri ? dictionary->ariOrder : dictionary->nasiOrder;
  return EntryAtPosition(order, static_cast<uint32_t>(position));
}

// The candidate text from the bytes after the key up to the entry's end: up to the first newline,
// less the byte before it and the newline. Nothing for an entry without candidates.
char* TextFromBytes(const unsigned char* after, std::size_t size, std::size_t* textLength) {
  const void* newline = std::memchr(after, '\n', size);
  if (newline == nullptr) return nullptr;
  std::size_t upTo = static_cast<const unsigned char*>(newline) - after;
  if (upTo < 2) return nullptr;
  std::size_t length = upTo - 1;
  char* text = static_cast<char*>(AllocOrExit(length + 1));
  std::memcpy(text, after, length);
  text[length] = '\0';
  if (textLength != nullptr) *textLength = length;
  return text;
}

// Reads the candidate text of entry i with one pread; a failed or short read gives nothing.
char* ReadText(Dictionary* dictionary, const uint32_t* table, uint32_t i, SearchKey key,
               std::size_t* textLength) {
  int64_t size = int64_t{table[i + 1]} - table[i] - static_cast<int64_t>(key.length);
  if (size <= 0) return nullptr;
  FreeGuard bytes(AllocOrExit(static_cast<std::size_t>(size)));
  long n = ReadForSearch(*dictionary, bytes.block, static_cast<std::size_t>(size),
                         uint64_t{table[i]} + key.length);
  if (n != size) return nullptr;
  return TextFromBytes(static_cast<const unsigned char*>(bytes.block),
                       static_cast<std::size_t>(size), textLength);
}

bool Usable(const Dictionary* dictionary, std::size_t keyLength) {
  return dictionary != nullptr && dictionary->file.Valid() && keyLength >= 1 &&
         keyLength <= kMaxKeyLength;
}

}  // namespace

char* LookupCandidates(Dictionary* dictionary, const char* key, std::size_t keyLength,
                       std::size_t* textLength) {
  if (!Usable(dictionary, keyLength)) return nullptr;
  SearchKey k{reinterpret_cast<const unsigned char*>(key), keyLength};
  SectionKind kind = SectionFor(k);
  SearchBlock block;
  int64_t found = SearchSection(*dictionary, kind, k, SearchMode::kExact, &block);
  if (found == kNoEntry) return nullptr;
  const uint32_t* table = TableOf(dictionary, kind);
  uint32_t i = EntryFound(dictionary, kind, found);
  uint64_t from = uint64_t{table[i]} + keyLength;
  if (const unsigned char* after = BlockBytes(block, from, table[i + 1])) {
    return TextFromBytes(after, table[i + 1] - from, textLength);
  }
  return ReadText(dictionary, table, i, k, textLength);
}

char* LookupCandidatesByProbes(Dictionary* dictionary, const char* key, std::size_t keyLength,
                               std::size_t* textLength) {
  if (!Usable(dictionary, keyLength)) return nullptr;
  SearchKey k{reinterpret_cast<const unsigned char*>(key), keyLength};
  SectionKind kind = SectionFor(k);
  int64_t found = SearchSection(*dictionary, kind, k, SearchMode::kExact, nullptr);
  if (found == kNoEntry) return nullptr;
  return ReadText(dictionary, TableOf(dictionary, kind), EntryFound(dictionary, kind, found), k,
                  textLength);
}

long LookupReadCount() {
  return Counters().lookupReads.load();
}
void ResetLookupReadCount() {
  Counters().lookupReads.store(0);
  Counters().countingLookupReads.store(true);
}

#include "dict/lookup.h"

#include <cstdint>
#include <cstring>

#include "dict/dictionary.h"
#include "dict/internal/dict_counters.h"
#include "dict/internal/dictionary_alloc.h"
#include "dict/internal/section_order.h"
#include "dict/internal/section_search.h"
#include "dict/lookup_for_testing.h"

namespace kanadamari {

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

// Bytes that do not fit the tables: the file was rewritten in place since the open. The lookup
// answers nothing and the dictionary is marked for whoever follows the file.
CandidateText Torn(Dictionary* dictionary) {
  dictionary->tornEntrySeen.store(true, std::memory_order_relaxed);
  return CandidateText{};
}

// The candidate text of an entry from its bytes [T[i], T[i + 1]): the line must start with the
// key and "/" and end in "/" (or "/\r") at its first newline inside the entry. Nothing for an
// entry without candidates.
CandidateText TextFromEntry(Dictionary* dictionary, const unsigned char* entry, std::size_t size,
                            SearchKey key) {
  if (size <= key.length || std::memcmp(entry, key.bytes, key.length) != 0 ||
      entry[key.length] != '/') {
    return Torn(dictionary);
  }
  const void* newline = std::memchr(entry + key.length, '\n', size - key.length);
  if (newline == nullptr) return Torn(dictionary);
  // The byte before the newline is dropped: a CRLF line keeps its last "/" in the text.
  std::size_t end = static_cast<const unsigned char*>(newline) - entry - 1;
  bool crlf = entry[end] == '\r' && end > key.length;
  if (entry[crlf ? end - 1 : end] != '/') return Torn(dictionary);
  if (end == key.length) return CandidateText{};
  CandidateText text;
  text.length = end - key.length;
  text.bytes.reset(static_cast<char*>(AllocOrExit(text.length + 1)));
  std::memcpy(text.bytes.get(), entry + key.length, text.length);
  text.bytes.get()[text.length] = '\0';
  return text;
}

// Reads entry i, its key included, with one pread; a failed or short read gives nothing.
CandidateText ReadText(Dictionary* dictionary, const uint32_t* table, uint32_t i, SearchKey key) {
  uint64_t size = uint64_t{table[i + 1]} - table[i];
  if (size <= key.length) return Torn(dictionary);
  AllocatedPtr<unsigned char> bytes(
      static_cast<unsigned char*>(AllocOrExit(static_cast<std::size_t>(size))));
  long n = ReadForSearch(*dictionary, bytes.get(), static_cast<std::size_t>(size), table[i]);
  if (n < 0 || static_cast<uint64_t>(n) != size) return Torn(dictionary);
  return TextFromEntry(dictionary, bytes.get(), static_cast<std::size_t>(size), key);
}

bool Usable(const Dictionary* dictionary, std::size_t keyLength) {
  return dictionary != nullptr && dictionary->file.Valid() && keyLength >= 1 &&
         keyLength <= kMaxKeyLength;
}

}  // namespace

CandidateText LookupCandidates(Dictionary* dictionary, const char* key, std::size_t keyLength) {
  if (!Usable(dictionary, keyLength)) return CandidateText{};
  SearchKey k{reinterpret_cast<const unsigned char*>(key), keyLength};
  SectionKind kind = SectionFor(k);
  SearchBlock block;
  int64_t found = SearchSection(*dictionary, kind, k, SearchMode::kExact, &block);
  if (found == kNoEntry) return CandidateText{};
  const uint32_t* table = TableOf(dictionary, kind);
  uint32_t i = EntryFound(dictionary, kind, found);
  if (const unsigned char* entry = BlockBytes(block, table[i], table[i + 1])) {
    return TextFromEntry(dictionary, entry, table[i + 1] - table[i], k);
  }
  return ReadText(dictionary, table, i, k);
}

CandidateText LookupCandidatesByProbes(Dictionary* dictionary, const char* key,
                                       std::size_t keyLength) {
  if (!Usable(dictionary, keyLength)) return CandidateText{};
  SearchKey k{reinterpret_cast<const unsigned char*>(key), keyLength};
  SectionKind kind = SectionFor(k);
  int64_t found = SearchSection(*dictionary, kind, k, SearchMode::kExact, nullptr);
  if (found == kNoEntry) return CandidateText{};
  return ReadText(dictionary, TableOf(dictionary, kind), EntryFound(dictionary, kind, found), k);
}

long LookupReadCount() {
  return Counters().lookupReads.load();
}
void ResetLookupReadCount() {
  Counters().lookupReads.store(0);
  Counters().countingLookupReads.store(true);
}

}  // namespace kanadamari

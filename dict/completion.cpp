#include "dict/completion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/file_util.h"
#include "dict/dictionary.h"
#include "dict/internal/dictionary_alloc.h"
#include "dict/internal/section_order.h"
#include "dict/internal/section_search.h"
#include "dict/lookup.h"

namespace kanadamari {

namespace {

// Forward reads take this much of the search block: the readings of many neighbouring entries,
// and always one whole key window.
constexpr std::size_t kForwardBlock = 8192;
static_assert(kForwardBlock >= kMaxKeyLength && kForwardBlock <= kSearchBlockSize);
constexpr std::size_t kFirstCapacity = 256;

// The first `want` bytes at `offset` (fewer at the end of the file) in *got, read forward through
// the block, so neighbouring entries cost one read; nullptr when the read fails or yields nothing.
const unsigned char* ReadForward(const Dictionary& dictionary, SearchBlock* block, uint64_t offset,
                                 std::size_t want, std::size_t* got) {
  if (BlockBytes(*block, offset, offset + want) == nullptr) {
    long n = dictionary.file.ReadAt(block->bytes, kForwardBlock, offset);
    if (n <= 0) return nullptr;
    block->held = true;
    block->start = offset;
    block->length = static_cast<std::size_t>(n);
  }
  std::size_t at = static_cast<std::size_t>(offset - block->start);
  *got = std::min(want, block->length - at);
  return block->bytes + at;
}

// The length of the entry's key (its reading and space), 0 when its line ends first.
std::size_t KeyLengthOf(const unsigned char* entry, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (entry[i] == ' ') return i + 1;
    if (entry[i] == '\n') return 0;
  }
  return 0;
}

void Append(std::size_t* capacity, Completions* found, const unsigned char* key,
            std::size_t keyLength) {
  if (found->length + keyLength > *capacity) {
    *capacity = std::max({found->length + keyLength, 2 * *capacity, kFirstCapacity});
    ReAllocOwnedOrExit(&found->bytes, *capacity);
  }
  std::memcpy(found->bytes.get() + found->length, key, keyLength);
  found->length += keyLength;
  ++found->count;
}

}  // namespace

Completions CompleteReadings(Dictionary* dictionary, const char* prefix, std::size_t prefixLength,
                             std::size_t limit) {
  Completions found;
  if (dictionary == nullptr || !dictionary->file.Valid() || dictionary->nasiCount < 2 ||
      limit == 0 || prefixLength >= kMaxKeyLength ||
      std::memchr(prefix, ' ', prefixLength) != nullptr) {
    return found;
  }
  SearchKey p{reinterpret_cast<const unsigned char*>(prefix), prefixLength};
  SearchBlock block;
  // Every entry begins with the empty prefix.
  int64_t first = 0;
  if (prefixLength > 0) {
    first = SearchSection(*dictionary, SectionKind::kOkuriNasi, p, SearchMode::kLowerBound, &block);
  }
  if (first == kNoEntry) return found;
  const uint32_t* table = dictionary->nasiTable;
  std::size_t capacity = 0;
  // Positions in search order: file order unless the section keeps an order of its own.
  for (uint32_t position = static_cast<uint32_t>(first);
       position + 1 < dictionary->nasiCount && found.count < limit; ++position) {
    uint32_t i = EntryAtPosition(dictionary->nasiOrder, position);
    std::size_t want = std::min<std::size_t>(table[i + 1] - table[i], kMaxKeyLength);
    if (want == 0) continue;
    // The byte before the entry is read too: an entry starts a line, and one that does not no
    // longer fits the tables (the file was rewritten in place since the open).
    std::size_t lead = table[i] > 0 ? 1 : 0;
    std::size_t got = 0;
    const unsigned char* line =
        ReadForward(*dictionary, &block, table[i] - lead, want + lead, &got);
    if (line == nullptr || got < lead) return Completions{};
    if (lead == 1 && line[0] != '\n') {
      dictionary->tornEntrySeen.store(true, std::memory_order_relaxed);
      return Completions{};
    }
    const unsigned char* entry = line + lead;
    got -= lead;
    if (CompareEntry(entry, got, p) != 0) break;
    std::size_t keyLength = KeyLengthOf(entry, got);
    if (keyLength > 0) Append(&capacity, &found, entry, keyLength);
  }
  return found;
}

}  // namespace kanadamari

/*
 * Sorts entry numbers rather than the entries themselves, so that a section out of byte order can
 * still be bisected. BuildSectionOrders drops the old orders, then reads each section whole,
 * compares neighbouring readings and allocates an order only when some pair is wrong. The arrays
 * belong to the Dictionary until FreeSectionOrders.
 */
#include "dict/section_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dict/dictionary.h"
#include "dict/dictionary_alloc.h"

namespace {

// A section's bytes, read whole, and its offsets.
struct SectionBytes {
  const char* bytes;
  const uint32_t* table;

  // The bytes of entry i up to and including its first space (its line when it has none).
  std::string_view ReadingOf(uint32_t i) const {
    // Offsets count from the start of the file but `bytes` begins at table[0]: with table[0] = 100
    // and table[i] = 130, the entry starts at bytes + 30.
    const char* at = bytes + (table[i] - table[0]);
    std::size_t size = table[i + 1] - table[i];
    for (std::size_t n = 0; n < size; ++n) {
      if (at[n] == ' ' || at[n] == '\n') return std::string_view(at, n + 1);
    }
    return std::string_view(at, size);
  }
};

bool InOrder(const SectionBytes& section, uint32_t entries, bool descending) {
  for (uint32_t i = 0; i + 1 < entries; ++i) {
    int order = section.ReadingOf(i).compare(section.ReadingOf(i + 1));
    if (descending ? order < 0 : order > 0) return false;
  }
  return true;
}

// The sorted order of a section out of order, or nullptr when it is in order or unreadable.
uint32_t* OrderOf(Dictionary* dictionary, const uint32_t* table, uint32_t count, bool descending) {
  // The last offset only marks the section's end, so a count of 3 means two entries, the fewest
  // that can be out of order.
  if (table == nullptr || count < 3) return nullptr;
  uint64_t size = uint64_t{table[count - 1]} - table[0];
  FreeGuard bytes(DictionaryAlloc(dictionary, static_cast<std::size_t>(size)));
  if (dictionary->file.ReadAt(bytes.block, static_cast<std::size_t>(size), table[0]) !=
      static_cast<long>(size)) {
    return nullptr;
  }
  SectionBytes section{static_cast<const char*>(bytes.block), table};
  uint32_t entries = count - 1;
  if (InOrder(section, entries, descending)) return nullptr;
  auto* order = static_cast<uint32_t*>(DictionaryAlloc(dictionary, entries * sizeof(uint32_t)));
  for (uint32_t i = 0; i < entries; ++i) order[i] = i;
  std::sort(order, order + entries, [&](uint32_t a, uint32_t b) {
    int by = section.ReadingOf(a).compare(section.ReadingOf(b));
    if (by != 0) return descending ? by > 0 : by < 0;
    // std::sort is not stable, so the entry number breaks ties and equal readings keep their file
    // order.
    return a < b;
  });
  return order;
}

}  // namespace

void BuildSectionOrders(Dictionary* dictionary) {
  FreeSectionOrders(dictionary);
  if (dictionary->encoding != TextEncoding::kUtf8) return;
  dictionary->nasiOrder = OrderOf(dictionary, dictionary->nasiTable, dictionary->nasiCount, false);
  dictionary->ariOrder = OrderOf(dictionary, dictionary->ariTable, dictionary->ariCount, true);
}

void FreeSectionOrders(Dictionary* dictionary) {
  std::free(dictionary->nasiOrder);
  std::free(dictionary->ariOrder);
  // With null pointers a second call frees nothing, and EntryAtPosition falls back to file order.
  dictionary->nasiOrder = nullptr;
  dictionary->ariOrder = nullptr;
}

#include "dict/internal/section_order.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dict/dictionary.h"
#include "dict/internal/dictionary_alloc.h"

namespace kanadamari {

namespace {

// A section's bytes, read whole, its offsets, and the length of each entry's reading.
struct SectionBytes {
  const char* bytes;
  const uint32_t* table;
  const uint32_t* lengths;
  bool descending;

  std::string_view ReadingOf(uint32_t i) const {
    return std::string_view(bytes + (table[i] - table[0]), lengths[i]);
  }
  // Whether entry a comes before entry b in the search order; equal readings keep file order.
  bool Before(uint32_t a, uint32_t b) const {
    int by = ReadingOf(a).compare(ReadingOf(b));
    if (by != 0) return descending ? by > 0 : by < 0;
    return a < b;
  }
};

// The length of each entry's bytes up to and including its first space (its line when it has
// none), so that comparisons need not look for it again.
void MeasureReadings(const char* bytes, const uint32_t* table, uint32_t entries,
                     uint32_t* lengths) {
  for (uint32_t i = 0; i < entries; ++i) {
    const char* at = bytes + (table[i] - table[0]);
    uint32_t size = table[i + 1] - table[i];
    uint32_t n = 0;
    while (n < size && at[n] != ' ' && at[n] != '\n') ++n;
    lengths[i] = n < size ? n + 1 : size;
  }
}

constexpr uint32_t kNone = UINT32_MAX;

// Marks the entries of a longest run that is in order, though not contiguous (a longest
// increasing subsequence in search order). A converted section is in order but for a few hundred
// entries, so nearly every entry extends the run at the cost of one comparison.
void MarkLongestOrderedRun(Dictionary* dictionary, const SectionBytes& section, uint32_t entries,
                           unsigned char* inRun) {
  AllocatedPtr<uint32_t> tailsBlock = DictionaryArray<uint32_t>(dictionary, entries);
  AllocatedPtr<uint32_t> previousBlock = DictionaryArray<uint32_t>(dictionary, entries);
  uint32_t* tails = tailsBlock.get();  // tails[k]: least end of a run of k + 1
  uint32_t* previous = previousBlock.get();
  uint32_t longest = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t at = longest;
    if (longest > 0 && !section.Before(tails[longest - 1], i)) {
      // The first tail not before entry i: binary search over the tails, which are in order.
      uint32_t lo = 0;
      uint32_t hi = longest - 1;
      while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (section.Before(tails[mid], i)) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      at = lo;
    }
    previous[i] = at > 0 ? tails[at - 1] : kNone;
    tails[at] = i;
    if (at == longest) ++longest;
  }
  std::memset(inRun, 0, entries);
  for (uint32_t i = longest > 0 ? tails[longest - 1] : kNone; i != kNone; i = previous[i]) {
    inRun[i] = 1;
  }
}

// Builds the order of a section known to be out of order: the entries of a longest ordered run
// keep their relative order, the others are sorted on their own and merged in.
void SortSection(Dictionary* dictionary, const SectionBytes& section, uint32_t entries,
                 uint32_t* order) {
  AllocatedPtr<unsigned char> inRunBlock = DictionaryArray<unsigned char>(dictionary, entries);
  unsigned char* inRun = inRunBlock.get();
  MarkLongestOrderedRun(dictionary, section, entries, inRun);
  AllocatedPtr<uint32_t> displacedBlock = DictionaryArray<uint32_t>(dictionary, entries);
  uint32_t* displaced = displacedBlock.get();
  uint32_t keptCount = 0;
  uint32_t displacedCount = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (inRun[i] != 0) {
      order[keptCount++] = i;
    } else {
      displaced[displacedCount++] = i;
    }
  }
  auto before = [&](uint32_t a, uint32_t b) { return section.Before(a, b); };
  std::sort(displaced, displaced + displacedCount, before);
  // Merges from the back, so the kept entries at the front of `order` are not overwritten.
  uint32_t k = keptCount;
  uint32_t d = displacedCount;
  for (uint32_t out = entries; out > 0; --out) {
    bool fromKept = d == 0 || (k > 0 && before(displaced[d - 1], order[k - 1]));
    order[out - 1] = fromKept ? order[--k] : displaced[--d];
  }
}

bool InOrder(const SectionBytes& section, uint32_t entries) {
  for (uint32_t i = 0; i + 1 < entries; ++i) {
    if (section.Before(i + 1, i)) return false;
  }
  return true;
}

// The sorted order of a section out of order, or nullptr when it is in order or unreadable.
uint32_t* OrderOf(Dictionary* dictionary, const uint32_t* table, uint32_t count, bool descending) {
  if (table == nullptr || count < 3) return nullptr;
  uint64_t size = uint64_t{table[count - 1]} - table[0];
  AllocatedPtr<char> bytes = DictionaryArray<char>(dictionary, static_cast<std::size_t>(size));
  if (dictionary->file.ReadAt(bytes.get(), static_cast<std::size_t>(size), table[0]) !=
      static_cast<long>(size)) {
    return nullptr;
  }
  uint32_t entries = count - 1;
  AllocatedPtr<uint32_t> lengths = DictionaryArray<uint32_t>(dictionary, entries);
  MeasureReadings(bytes.get(), table, entries, lengths.get());
  SectionBytes section{bytes.get(), table, lengths.get(), descending};
  if (InOrder(section, entries)) return nullptr;
  auto* order = static_cast<uint32_t*>(DictionaryAlloc(dictionary, entries * sizeof(uint32_t)));
  SortSection(dictionary, section, entries, order);
  return order;
}

}  // namespace

bool BuildSectionOrders(Dictionary* dictionary) {
  FreeSectionOrders(dictionary);
  dictionary->nasiOrder = OrderOf(dictionary, dictionary->nasiTable, dictionary->nasiCount, false);
  dictionary->ariOrder = OrderOf(dictionary, dictionary->ariTable, dictionary->ariCount, true);
  return dictionary->nasiOrder != nullptr || dictionary->ariOrder != nullptr;
}

void FreeSectionOrders(Dictionary* dictionary) {
  std::free(dictionary->nasiOrder);
  std::free(dictionary->ariOrder);
  dictionary->nasiOrder = nullptr;
  dictionary->ariOrder = nullptr;
}

}  // namespace kanadamari

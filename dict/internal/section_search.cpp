#include "dict/internal/section_search.h"

#include "common/file_util.h"
#include "dict/dictionary.h"
#include "dict/internal/dict_counters.h"
#include "dict/internal/probe_cache.h"
#include "dict/internal/section_order.h"
#include "dict/lookup.h"

namespace kanadamari {

namespace {

// One search's view of its section and where its probes are answered.
struct Search {
  const Dictionary& dictionary;
  const uint32_t* table;
  const uint32_t* order;  // the search order of a section out of byte order, else nullptr
  SearchKey key;
  const ProbeCache* cache;  // nullptr: every probe is read
  const KeptNodes* nodes;
  SearchBlock* block;

  // The file offset of the entry at search position i.
  uint64_t Offset(uint32_t i) const { return table[EntryAtPosition(order, i)]; }

  // One probe as the file gives it: key.length bytes read at position i. False when nothing could
  // be read.
  bool ProbeByRead(uint32_t i, int* result) const {
    unsigned char probe[kMaxKeyLength];
    long n = ReadForSearch(dictionary, probe, key.length, Offset(i));
    if (n <= 0) return false;
    *result = CompareEntry(probe, static_cast<std::size_t>(n), key);
    return true;
  }

  // The end probes of an okuri-nasi search, whose readings are kept apart from the tree.
  bool ProbeEnd(bool last, uint32_t i, int* result) const {
    if (cache == nullptr) return ProbeByRead(i, result);
    return ProbeKept(last ? cache->nasiLast : cache->nasiFirst, i, result);
  }

  // The probe of bisection node `node`, which halves [lo, hi) at mid.
  bool Probe(uint32_t node, uint32_t lo, uint32_t hi, uint32_t mid, int* result) {
    if (cache == nullptr) return ProbeByRead(mid, result);
    if (!block->held) {
      if (node < nodes->count) {
        // The walk is a chain of dependent loads from memory the network code has just evicted,
        // so the nodes three levels down (two or three cache lines) are fetched while this one
        // is compared, and at the last two kept levels the offsets that the block read and its
        // bisection need. (Kept in this function: the compiler drops a function that only
        // prefetches as having no effect.)
        uint64_t below = uint64_t{node} * 8;
        if (below + 7 < nodes->count) {
          __builtin_prefetch(&nodes->kept[below]);
          __builtin_prefetch(&nodes->kept[below + 4]);
          __builtin_prefetch(&nodes->kept[below + 7]);
        } else if (uint64_t{node} * 4 >= nodes->count) {
          __builtin_prefetch(&table[lo]);
          __builtin_prefetch(&table[mid]);
          __builtin_prefetch(&table[hi]);
        }
        return ProbeKept(nodes->kept[node], mid, result);
      }
      if (!ReadBlock(lo, hi)) return ProbeByRead(mid, result);
    }
    return ProbeBlock(Offset(mid), result);
  }

  // A kept reading ends at its first space, so it decides the comparison unless the key goes on
  // past it. The bytes in the node's head are compared first, the rest of the reading only when
  // they agree.
  bool ProbeKept(const CachedReading& kept, uint32_t i, int* result) const {
    if (kept.length > 0) {
      std::size_t n = key.length < kept.length ? key.length : kept.length;
      std::size_t inHead = n < sizeof kept.head ? n : sizeof kept.head;
      const auto* head = reinterpret_cast<const unsigned char*>(kept.head);
      const auto* reading = reinterpret_cast<const unsigned char*>(cache->readings + kept.at);
      if (DiffersIn(head, 0, inHead, result) || DiffersIn(reading, inHead, n, result)) return true;
      if (key.length <= kept.length) {
        *result = 0;
        return true;
      }
    }
    return ProbeByRead(i, result);
  }

  // Compares entry bytes [from, to) with the key's: true with *result at the first difference.
  bool DiffersIn(const unsigned char* entry, std::size_t from, std::size_t to, int* result) const {
    for (std::size_t i = from; i < to; ++i) {
      if (entry[i] != key.bytes[i]) {
        *result = int{entry[i]} - int{key.bytes[i]};
        return true;
      }
    }
    return false;
  }

  // Whether the positions [lo, hi) of a section with an order of its own are consecutive entries
  // of the file, as nearly all are below the kept levels.
  bool Consecutive(uint32_t lo, uint32_t hi) const {
    for (uint32_t i = lo + 1; i < hi; ++i) {
      if (order[i] != order[i - 1] + 1) return false;
    }
    return true;
  }

  // Reads [T[lo], T[hi] + L): every probe left in the range and the texts of its entries. The
  // read may stop at the end of the file, exactly where single probes would come up short. In a
  // section with an order of its own, only a range of consecutive entries is read so.
  bool ReadBlock(uint32_t lo, uint32_t hi) {
    if (order != nullptr && !Consecutive(lo, hi)) return false;
    uint32_t first = EntryAtPosition(order, lo);
    uint64_t start = table[first];
    uint64_t size = uint64_t{table[first + (hi - lo)]} + key.length - start;
    if (size > sizeof block->bytes) return false;
    long n = ReadForSearch(dictionary, block->bytes, static_cast<std::size_t>(size), start);
    block->held = true;
    block->start = start;
    block->length = n > 0 ? static_cast<std::size_t>(n) : 0;
    return true;
  }

  bool ProbeBlock(uint64_t offset, int* result) const {
    uint64_t at = offset - block->start;
    if (at >= block->length) return false;
    *result = CompareEntry(block->bytes + at, block->length - static_cast<std::size_t>(at), key);
    return true;
  }
};

// The bisection of [0, count - 1): each probe halves the range towards the key, walking the probe
// tree from its root. An exact search stops at an equal entry; a lower bound goes on below it.
int64_t Bisect(Search& search, uint32_t count, bool descending, SearchMode mode) {
  uint32_t lo = 0;
  uint32_t hi = count - 1;
  uint32_t node = 1;
  while (lo < hi) {
    uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
    int result = 0;
    if (!search.Probe(node, lo, hi, mid, &result)) return kNoEntry;
    if (result == 0 && mode == SearchMode::kExact) return mid;
    bool upper = descending ? result > 0 : result < 0;
    if (upper) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
    node = ChildNode(node, upper);
  }
  return mode == SearchMode::kExact ? kNoEntry : lo;
}

// The okuri-nasi end probes: a key outside the section's range costs at most two probes.
// Returns the entry found, kNoEntry when the search is over, or count when it goes on.
int64_t ProbeEnds(const Search& search, uint32_t count) {
  int result = 0;
  if (!search.ProbeEnd(true, count - 2, &result) || result < 0) return kNoEntry;
  if (result == 0) return count - 2;
  if (!search.ProbeEnd(false, 0, &result) || result > 0) return kNoEntry;
  if (result == 0) return 0;
  return count;
}

}  // namespace

int CompareEntry(const unsigned char* entry, std::size_t available, SearchKey key) {
  std::size_t n = available < key.length ? available : key.length;
  for (std::size_t i = 0; i < n; ++i) {
    if (entry[i] != key.bytes[i]) return int{entry[i]} - int{key.bytes[i]};
  }
  return available < key.length ? -1 : 0;
}

long ReadForSearch(const Dictionary& dictionary, void* into, std::size_t size, uint64_t offset) {
  // A plain load where nobody counts: server threads do not share a line they never read.
  DictCounters& store = Counters();
  if (store.countingLookupReads.load(std::memory_order_relaxed)) {
    store.lookupReads.fetch_add(1, std::memory_order_relaxed);
  }
  return dictionary.file.ReadAt(into, size, offset);
}

int64_t SearchSection(const Dictionary& dictionary, SectionKind kind, SearchKey key,
                      SearchMode mode, SearchBlock* block) {
  bool ari = kind == SectionKind::kOkuriAri;
  const uint32_t* table = ari ? dictionary.ariTable : dictionary.nasiTable;
  const uint32_t* order = ari ? dictionary.ariOrder : dictionary.nasiOrder;
  uint32_t count = ari ? dictionary.ariCount : dictionary.nasiCount;
  if (count < 2 || key.length == 0 || key.length > kMaxKeyLength) return kNoEntry;
  const ProbeCache* cache = block != nullptr ? dictionary.cache : nullptr;
  const KeptNodes* nodes = nullptr;
  if (cache != nullptr) nodes = ari ? &cache->ari.nodes : &cache->nasi.nodes;
  if (block != nullptr) block->held = false;
  Search search{dictionary, table, order, key, cache, nodes, block};
  if (!ari && mode == SearchMode::kExact) {
    int64_t end = ProbeEnds(search, count);
    if (end != count) return end;
  }
  return Bisect(search, count, ari, mode);
}

const unsigned char* BlockBytes(const SearchBlock& block, uint64_t from, uint64_t to) {
  if (!block.held || from >= to || from < block.start || to - block.start > block.length) {
    return nullptr;
  }
  return block.bytes + (from - block.start);
}

}  // namespace kanadamari

#include "dict/lookup.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/file_util.h"
#include "dict/dictionary.h"
#include "dict/dictionary_alloc.h"
#include "dict/probe_cache.h"
#include "dict/store_state.h"

namespace {

constexpr int64_t kNoEntry = -1;

struct Key {
  const unsigned char* bytes;
  std::size_t length;
};

// Entry bytes against the key over `available` bytes: the first difference, or 0 when they
// agree; bytes that agree but stop short (the end of the file) sort before the key.
int Compare(const unsigned char* entry, std::size_t available, Key key) {
  std::size_t n = available < key.length ? available : key.length;
  for (std::size_t i = 0; i < n; ++i) {
    if (entry[i] != key.bytes[i]) return int{entry[i]} - int{key.bytes[i]};
  }
  return available < key.length ? -1 : 0;
}

// An okuri-ari reading is a kana stem (first byte 0x80 or above) and a romaji letter.
bool IsOkuriAri(Key key) {
  if (key.length < 2) return false;
  unsigned char last = key.bytes[key.length - 2];
  return last >= 'a' && last <= 'z' && key.bytes[0] >= 0x80;
}

long CountedRead(const Dictionary* dictionary, void* into, std::size_t size, uint64_t offset) {
  Store().lookupReads.fetch_add(1, std::memory_order_relaxed);
  return ReadAt(dictionary->file.Get(), into, size, offset);
}

// One probe as the file gives it: L bytes read at `offset`. False when nothing could be read.
bool ProbeByRead(const Dictionary* dictionary, uint64_t offset, Key key, int* result) {
  unsigned char probe[kMaxKeyLength];
  long n = CountedRead(dictionary, probe, key.length, offset);
  if (n <= 0) return false;
  *result = Compare(probe, static_cast<std::size_t>(n), key);
  return true;
}

struct ReadingProber {
  const Dictionary* dictionary;
  const uint32_t* table;
  Key key;
  bool ProbeEnd(bool, uint32_t i, int* result) {
    return ProbeByRead(dictionary, table[i], key, result);
  }
  bool Probe(uint32_t, uint32_t, uint32_t, uint32_t mid, int* result) {
    return ProbeByRead(dictionary, table[mid], key, result);
  }
};

// The search: for okuri-nasi (ascending) the two end probes and then the bisection, for
// okuri-ari (descending) the bisection alone. Returns the matching entry or kNoEntry. The node
// number follows the probe tree of probe_cache.h.
template <class Prober>
int64_t FindEntry(Prober& prober, uint32_t count, bool descending) {
  if (count < 2) return kNoEntry;
  int result = 0;
  if (!descending) {
    if (!prober.ProbeEnd(true, count - 2, &result) || result < 0) return kNoEntry;
    if (result == 0) return count - 2;
    if (!prober.ProbeEnd(false, 0, &result) || result > 0) return kNoEntry;
    if (result == 0) return 0;
  }
  uint32_t lo = 0;
  uint32_t hi = count - 1;
  uint32_t node = 1;
  while (lo < hi) {
    uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
    if (!prober.Probe(node, lo, hi, mid, &result)) return kNoEntry;
    if (result == 0) return mid;
    bool upper = descending ? result > 0 : result < 0;
    if (upper) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
    if (node < kCachedNodes) node = 2 * node + (upper ? 1 : 0);
  }
  return kNoEntry;
}

// The candidate text from the bytes after the key up to the entry's end: up to the first newline,
// less the byte before it and the newline. Nothing for an entry without candidates.
char* TextFromBytes(Dictionary* dictionary, const unsigned char* after, std::size_t size,
                    std::size_t* textLength) {
  const void* newline = std::memchr(after, '\n', size);
  if (newline == nullptr) return nullptr;
  std::size_t upTo = static_cast<const unsigned char*>(newline) - after;
  if (upTo < 2) return nullptr;
  std::size_t length = upTo - 1;
  char* text = static_cast<char*>(DictionaryAlloc(dictionary, length + 1));
  std::memcpy(text, after, length);
  text[length] = '\0';
  if (textLength != nullptr) *textLength = length;
  return text;
}

// Reads the candidate text of entry i with one pread; a failed or short read gives nothing.
char* ReadText(Dictionary* dictionary, const uint32_t* table, uint32_t i, Key key,
               std::size_t* textLength) {
  int64_t size = int64_t{table[i + 1]} - table[i] - static_cast<int64_t>(key.length);
  if (size <= 0) return nullptr;
  FreeGuard bytes(DictionaryAlloc(dictionary, static_cast<std::size_t>(size)));
  long n = CountedRead(dictionary, bytes.block, static_cast<std::size_t>(size),
                       uint64_t{table[i]} + key.length);
  if (n != size) return nullptr;
  return TextFromBytes(dictionary, static_cast<const unsigned char*>(bytes.block),
                       static_cast<std::size_t>(size), textLength);
}

// The probes of the same search answered from the probe cache and one block read: the same
// comparisons over the same bytes, without a system call per probe.
struct CachedProber {
  const Dictionary* dictionary;
  const uint32_t* table;
  Key key;
  const ProbeCache* cache;
  const SectionProbes* section;
  const unsigned char* block = nullptr;  // bytes from blockStart, once the block is read
  uint64_t blockStart = 0;
  std::size_t blockLength = 0;

  bool ProbeEnd(bool last, uint32_t i, int* result) {
    return ProbeKept(last ? cache->nasiLast : cache->nasiFirst, i, result);
  }

  bool Probe(uint32_t node, uint32_t lo, uint32_t hi, uint32_t mid, int* result) {
    if (block == nullptr) {
      const KeptNodes& nodes = section->nodes;
      if (node < nodes.count) {
        // The walk is a chain of dependent loads from memory the network code has just evicted,
        // so the nodes three levels down (two or three cache lines) are fetched while this one
        // is compared, and at the last two kept levels the offsets that the block read and its
        // bisection need. (Kept in this function: the compiler drops a function that only
        // prefetches as having no effect.)
        uint64_t below = uint64_t{node} * 8;
        if (below + 7 < nodes.count) {
          __builtin_prefetch(&nodes.kept[below]);
          __builtin_prefetch(&nodes.kept[below + 4]);
          __builtin_prefetch(&nodes.kept[below + 7]);
        } else if (uint64_t{node} * 4 >= nodes.count) {
          __builtin_prefetch(&table[lo]);
          __builtin_prefetch(&table[mid]);
          __builtin_prefetch(&table[hi]);
        }
        return ProbeKept(nodes.kept[node], mid, result);
      }
      if (!ReadBlock(lo, hi)) return ProbeByRead(dictionary, table[mid], key, result);
    }
    return ProbeBlock(table[mid], result);
  }

  // A kept reading decides the comparison unless the key goes on past the reading's space. The
  // bytes in the node's head are compared first, the rest of the reading only when they agree.
  bool ProbeKept(const CachedReading& kept, uint32_t i, int* result) {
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
    return ProbeByRead(dictionary, table[i], key, result);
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

  // Reads [T[lo], T[hi] + L): every probe left in the range and the texts of its entries. The
  // read may stop at the end of the file, exactly where single probes would come up short.
  bool ReadBlock(uint32_t lo, uint32_t hi) {
    uint64_t size = uint64_t{table[hi]} + key.length - table[lo];
    if (size > cache->blockCapacity) return false;
    long n = CountedRead(dictionary, cache->block, static_cast<std::size_t>(size), table[lo]);
    block = reinterpret_cast<const unsigned char*>(cache->block);
    blockStart = table[lo];
    blockLength = n > 0 ? static_cast<std::size_t>(n) : 0;
    return true;
  }

  bool ProbeBlock(uint64_t offset, int* result) {
    uint64_t at = offset - blockStart;
    if (at >= blockLength) return false;
    *result = Compare(block + at, blockLength - static_cast<std::size_t>(at), key);
    return true;
  }

  // The bytes after the key of entry i when the block holds them all, else nullptr.
  const unsigned char* Extent(uint32_t i, std::size_t* size) const {
    uint64_t from = uint64_t{table[i]} + key.length;
    uint64_t to = table[i + 1];
    if (block == nullptr || from >= to || to - blockStart > blockLength) return nullptr;
    *size = static_cast<std::size_t>(to - from);
    return block + (from - blockStart);
  }
};

struct Section {
  const uint32_t* table;
  uint32_t count;
  bool descending;
};

Section SectionFor(const Dictionary* dictionary, Key key) {
  if (IsOkuriAri(key)) return Section{dictionary->ariTable, dictionary->ariCount, true};
  return Section{dictionary->nasiTable, dictionary->nasiCount, false};
}

bool Usable(const Dictionary* dictionary, std::size_t keyLength) {
  return dictionary != nullptr && dictionary->file.Valid() && keyLength >= 1 &&
         keyLength <= kMaxKeyLength;
}

}  // namespace

char* LookupCandidates(Dictionary* dictionary, const char* key, std::size_t keyLength,
                       std::size_t* textLength) {
  if (!Usable(dictionary, keyLength)) return nullptr;
  if (dictionary->cache == nullptr) {
    return LookupCandidatesByProbes(dictionary, key, keyLength, textLength);
  }
  Key k{reinterpret_cast<const unsigned char*>(key), keyLength};
  Section section = SectionFor(dictionary, k);
  const ProbeCache* cache = dictionary->cache;
  CachedProber prober{dictionary, section.table, k, cache,
                      section.descending ? &cache->ari : &cache->nasi};
  int64_t found = FindEntry(prober, section.count, section.descending);
  if (found == kNoEntry) return nullptr;
  uint32_t i = static_cast<uint32_t>(found);
  std::size_t size = 0;
  if (const unsigned char* extent = prober.Extent(i, &size)) {
    return TextFromBytes(dictionary, extent, size, textLength);
  }
  return ReadText(dictionary, section.table, i, k, textLength);
}

char* LookupCandidatesByProbes(Dictionary* dictionary, const char* key, std::size_t keyLength,
                               std::size_t* textLength) {
  if (!Usable(dictionary, keyLength)) return nullptr;
  Key k{reinterpret_cast<const unsigned char*>(key), keyLength};
  Section section = SectionFor(dictionary, k);
  ReadingProber prober{dictionary, section.table, k};
  int64_t found = FindEntry(prober, section.count, section.descending);
  if (found == kNoEntry) return nullptr;
  return ReadText(dictionary, section.table, static_cast<uint32_t>(found), k, textLength);
}

long LookupReadCount() {
  return Store().lookupReads.load();
}
void ResetLookupReadCount() {
  Store().lookupReads.store(0);
}

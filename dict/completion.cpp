#include "dict/completion.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/file_util.h"
#include "dict/dictionary.h"
#include "dict/dictionary_alloc.h"
#include "dict/lookup.h"
#include "dict/probe_cache.h"

namespace {

constexpr int64_t kReadFailed = -1;
// Holds the readings of many neighbouring entries, and always one whole key window.
constexpr std::size_t kForwardBlock = 8192;
static_assert(kForwardBlock >= kMaxKeyLength);
constexpr std::size_t kFirstCapacity = 256;

struct Prefix {
  const unsigned char* bytes;
  std::size_t length;
};

// Entry bytes against the prefix over `available` bytes: the first difference, or 0 when they
// agree; bytes that agree but stop short (the end of the file) sort before the prefix.
int Compare(const unsigned char* entry, std::size_t available, Prefix prefix) {
  std::size_t n = std::min(available, prefix.length);
  for (std::size_t i = 0; i < n; ++i) {
    if (entry[i] != prefix.bytes[i]) return int{entry[i]} - int{prefix.bytes[i]};
  }
  return available < prefix.length ? -1 : 0;
}

bool ProbeByRead(const Dictionary* dictionary, uint64_t offset, Prefix prefix, int* result) {
  unsigned char probe[kMaxKeyLength];
  long n = ReadAt(dictionary->file.Get(), probe, prefix.length, offset);
  if (n <= 0) return false;
  *result = Compare(probe, static_cast<std::size_t>(n), prefix);
  return true;
}

// A kept reading ends with a space, which the prefix never holds, so it decides the comparison
// whenever it is kept at all.
bool ProbeKept(const ProbeCache& cache, const CachedReading& kept, Prefix prefix, int* result) {
  if (kept.length == 0) return false;
  const auto* reading = reinterpret_cast<const unsigned char*>(cache.readings + kept.at);
  std::size_t n = std::min<std::size_t>(kept.length, prefix.length);
  for (std::size_t i = 0; i < n; ++i) {
    if (reading[i] != prefix.bytes[i]) {
      *result = int{reading[i]} - int{prefix.bytes[i]};
      return true;
    }
  }
  if (kept.length < prefix.length) return false;
  *result = 0;
  return true;
}

// The first okuri-nasi entry whose first bytes are not below the prefix (the end of the section
// when there is none), or kReadFailed. The bisection walks the lookup's probe tree, so its first
// levels come from the probe cache.
int64_t LowerBound(const Dictionary* dictionary, Prefix prefix) {
  const uint32_t* table = dictionary->nasiTable;
  const ProbeCache* cache = dictionary->cache;
  uint32_t lo = 0;
  uint32_t hi = dictionary->nasiCount - 1;
  uint32_t node = 1;
  while (lo < hi && prefix.length > 0) {
    uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
    int result = 0;
    bool kept = cache != nullptr && node < kCachedNodes &&
                ProbeKept(*cache, cache->nasi.nodes[node], prefix, &result);
    if (!kept && !ProbeByRead(dictionary, table[mid], prefix, &result)) return kReadFailed;
    bool upper = result < 0;
    if (upper) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
    if (node < kCachedNodes) node = 2 * node + (upper ? 1 : 0);
  }
  return lo;
}

// Reads the section forward in large blocks, so neighbouring entries cost one read.
struct ForwardReader {
  explicit ForwardReader(const Dictionary* d) : dictionary(d) {}
  const Dictionary* dictionary;
  unsigned char block[kForwardBlock];  // left uninitialised: only read bytes are looked at
  uint64_t start = 0;
  std::size_t length = 0;

  // The first `want` bytes at `offset` (fewer at the end of the file) in *got; nullptr when the
  // read fails or yields nothing.
  const unsigned char* At(uint64_t offset, std::size_t want, std::size_t* got) {
    bool held = length > 0 && offset >= start && offset - start + want <= length;
    if (!held) {
      long n = ReadAt(dictionary->file.Get(), block, kForwardBlock, offset);
      if (n <= 0) return nullptr;
      start = offset;
      length = static_cast<std::size_t>(n);
    }
    std::size_t at = static_cast<std::size_t>(offset - start);
    *got = std::min(want, length - at);
    return block + at;
  }
};

// The length of the entry's key (its reading and space), 0 when its line ends first.
std::size_t KeyLengthOf(const unsigned char* entry, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (entry[i] == ' ') return i + 1;
    if (entry[i] == '\n') return 0;
  }
  return 0;
}

void Append(Dictionary* dictionary, FreeGuard* bytes, std::size_t* capacity, Completions* found,
            const unsigned char* key, std::size_t keyLength) {
  if (found->length + keyLength > *capacity) {
    *capacity = std::max({found->length + keyLength, 2 * *capacity, kFirstCapacity});
    bytes->block = DictionaryReAlloc(dictionary, bytes->block, *capacity);
  }
  std::memcpy(static_cast<char*>(bytes->block) + found->length, key, keyLength);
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
  Prefix p{reinterpret_cast<const unsigned char*>(prefix), prefixLength};
  int64_t first = LowerBound(dictionary, p);
  if (first == kReadFailed) return found;
  const uint32_t* table = dictionary->nasiTable;
  FreeGuard bytes;
  std::size_t capacity = 0;
  ForwardReader reader{dictionary};
  for (uint32_t i = static_cast<uint32_t>(first);
       i + 1 < dictionary->nasiCount && found.count < limit; ++i) {
    std::size_t want = std::min<std::size_t>(table[i + 1] - table[i], kMaxKeyLength);
    if (want == 0) continue;
    std::size_t got = 0;
    const unsigned char* entry = reader.At(table[i], want, &got);
    if (entry == nullptr) return Completions{};
    if (Compare(entry, got, p) != 0) break;
    std::size_t keyLength = KeyLengthOf(entry, got);
    if (keyLength > 0) Append(dictionary, &bytes, &capacity, &found, entry, keyLength);
  }
  found.bytes = static_cast<char*>(bytes.Release());
  return found;
}

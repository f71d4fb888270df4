#include "dict/internal/probe_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/file_util.h"
#include "dict/dictionary.h"
#include "dict/internal/dictionary_alloc.h"
#include "dict/internal/section_order.h"
#include "dict/internal/section_search.h"
#include "dict/lookup.h"

namespace kanadamari {

namespace {

constexpr std::size_t kReadingWindow = kMaxKeyLength + 1;  // a key's bytes and one more
// The kept entries lie about 500 bytes apart, so the file is read forward in chunks; a small one
// leaves little freed memory behind in the heap once the cache is built.
constexpr std::size_t kChunkSize = 32 * 1024;

// The state of one build: the file read forward through a chunk, and the room of the readings.
struct Build {
  Dictionary* dictionary;
  char* chunk;
  uint64_t start = 0;  // file offset of chunk[0]
  std::size_t length = 0;
  bool failed = false;  // a read failed: later entries stay uncached and are read at lookup
  std::size_t capacity = 0;
};

// The levels a section keeps: enough that the range left to the block read averages about
// kBlockTarget bytes, and no deeper than its tree.
uint32_t LevelsFor(const uint32_t* table, uint32_t count) {
  uint64_t bytes = uint64_t{table[count - 1]} - table[0];
  uint32_t entries = count - 1;
  uint32_t levels = 0;
  while (levels < kMaxCachedLevels && (bytes >> levels) > kBlockTarget &&
         (uint32_t{1} << levels) <= entries) {
    ++levels;
  }
  return levels;
}

// Sizes the kept nodes of a section of `count` offsets; all start as not kept.
void PrepareNodes(Dictionary* dictionary, const uint32_t* table, uint32_t count, KeptNodes* nodes) {
  uint32_t nodeCount = uint32_t{1} << LevelsFor(table, count);
  void* kept = DictionaryAlloc(dictionary, nodeCount * sizeof(CachedReading));
  nodes->kept = new (kept) CachedReading[nodeCount]();
  nodes->count = nodeCount;
}

// The bytes from `offset` on, up to kReadingWindow of them (fewer at the end of the file), in the
// chunk; nullptr once a read has failed. Offsets come mostly in ascending order.
const char* WindowAt(Build* build, uint64_t offset, std::size_t* size) {
  if (build->failed) return nullptr;
  uint64_t end = build->start + build->length;
  bool atEnd = build->length < kChunkSize;
  bool held = build->length > 0 && offset >= build->start &&
              (offset + kReadingWindow <= end || (atEnd && offset < end));
  if (!held) {
    long n = build->dictionary->file.ReadAt(build->chunk, kChunkSize, offset);
    if (n <= 0) {
      build->failed = true;
      return nullptr;
    }
    build->start = offset;
    build->length = static_cast<std::size_t>(n);
    end = offset + build->length;
  }
  *size = static_cast<std::size_t>(std::min<uint64_t>(end - offset, kReadingWindow));
  return build->chunk + (offset - build->start);
}

// Keeps the reading at `offset` in `slot`: the bytes up to and including its first space. An
// entry without a space in its window stays uncached, so the lookup reads it.
void KeepReadingAt(Build* build, uint64_t offset, CachedReading* slot) {
  std::size_t size = 0;
  const char* bytes = WindowAt(build, offset, &size);
  if (bytes == nullptr) return;
  const void* space = std::memchr(bytes, ' ', size);
  if (space == nullptr) return;
  std::size_t length = static_cast<const char*>(space) - bytes + 1;
  ProbeCache* cache = build->dictionary->cache;
  if (cache->readingsSize + length > build->capacity) {
    build->capacity = std::max(2 * build->capacity, cache->readingsSize + length + 4096);
    cache->readings =
        static_cast<char*>(DictionaryReAlloc(build->dictionary, cache->readings, build->capacity));
  }
  std::memcpy(cache->readings + cache->readingsSize, bytes, length);
  std::memcpy(slot->head, bytes, std::min(length, sizeof slot->head));
  slot->at = static_cast<uint32_t>(cache->readingsSize);
  slot->length = static_cast<uint16_t>(length);
  cache->readingsSize += length;
}

// A section's offsets in search order (dict/internal/section_order.h).
struct SearchOrder {
  const uint32_t* table;
  const uint32_t* order;
  uint64_t operator[](uint32_t position) const { return table[EntryAtPosition(order, position)]; }
};

// Walks the probe tree in order, which visits the probed entries in search order (file order for
// a section in byte order), keeping the readings of the kept nodes.
void Collect(Build* build, SearchOrder entries, uint32_t lo, uint32_t hi, uint32_t node,
             KeptNodes* nodes) {
  if (lo >= hi || node >= nodes->count) return;
  uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
  Collect(build, entries, lo, mid, ChildNode(node, false), nodes);
  KeepReadingAt(build, entries[mid], &nodes->kept[node]);
  Collect(build, entries, mid + 1, hi, ChildNode(node, true), nodes);
}

}  // namespace

void BuildProbeCache(Dictionary* dictionary) {
  FreeProbeCache(dictionary);
  dictionary->cache = new (DictionaryAlloc(dictionary, sizeof(ProbeCache))) ProbeCache();
  ProbeCache* cache = dictionary->cache;
  bool nasi = dictionary->nasiCount >= 2;
  bool ari = dictionary->ariCount >= 2;
  if (nasi)
    PrepareNodes(dictionary, dictionary->nasiTable, dictionary->nasiCount, &cache->nasi.nodes);
  if (ari) PrepareNodes(dictionary, dictionary->ariTable, dictionary->ariCount, &cache->ari.nodes);
  AllocatedPtr<char> chunk = DictionaryArray<char>(dictionary, kChunkSize);
  Build build{dictionary, chunk.get()};
  if (ari) {
    SearchOrder entries{dictionary->ariTable, dictionary->ariOrder};
    Collect(&build, entries, 0, dictionary->ariCount - 1, 1, &cache->ari.nodes);
  }
  if (nasi) {
    SearchOrder entries{dictionary->nasiTable, dictionary->nasiOrder};
    build.failed = false;
    KeepReadingAt(&build, entries[0], &cache->nasiFirst);
    Collect(&build, entries, 0, dictionary->nasiCount - 1, 1, &cache->nasi.nodes);
    KeepReadingAt(&build, entries[dictionary->nasiCount - 2], &cache->nasiLast);
  }
  if (cache->readingsSize > 0) {
    cache->readings =
        static_cast<char*>(DictionaryReAlloc(dictionary, cache->readings, cache->readingsSize));
  }
}

void FreeProbeCache(Dictionary* dictionary) {
  ProbeCache* cache = dictionary->cache;
  if (cache == nullptr) return;
  dictionary->cache = nullptr;
  std::free(cache->nasi.nodes.kept);
  std::free(cache->ari.nodes.kept);
  std::free(cache->readings);
  cache->~ProbeCache();
  std::free(cache);
}

}  // namespace kanadamari

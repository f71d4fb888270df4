#include "dict/probe_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/file_util.h"
#include "dict/dictionary.h"
#include "dict/dictionary_alloc.h"
#include "dict/lookup.h"

namespace {

constexpr std::size_t kReadingWindow = kMaxKeyLength + 1;  // a key's bytes and one more
constexpr std::size_t kChunkSize = 256 * 1024;
constexpr uint64_t kMaxBlock = 1024 * 1024;  // wider ranges are searched with single probes

struct Request {
  uint32_t offset;
  CachedReading* slot;
};

struct Requests {
  Request* items;
  std::size_t count;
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

void Collect(const uint32_t* table, uint32_t lo, uint32_t hi, uint32_t node, KeptNodes* nodes,
             Requests* requests, uint64_t* widest) {
  if (lo >= hi) return;
  if (node >= nodes->count) {
    *widest = std::max<uint64_t>(*widest, uint64_t{table[hi]} - table[lo] + kMaxKeyLength);
    return;
  }
  uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
  requests->items[requests->count++] = Request{table[mid], &nodes->kept[node]};
  Collect(table, lo, mid, 2 * node, nodes, requests, widest);
  Collect(table, mid + 1, hi, 2 * node + 1, nodes, requests, widest);
}

// Sizes the kept nodes of a section of `count` offsets; all start as not kept.
void PrepareNodes(Dictionary* dictionary, const uint32_t* table, uint32_t count, KeptNodes* nodes) {
  uint32_t nodeCount = uint32_t{1} << LevelsFor(table, count);
  void* kept = DictionaryAlloc(dictionary, nodeCount * sizeof(CachedReading));
  nodes->kept = new (kept) CachedReading[nodeCount]();
  nodes->count = nodeCount;
}

// Finds the readings of requests[r..] that lie in `bytes` (n bytes read at `start`): each slot gets
// its length and, for now, its place in `bytes`. Returns the first request left for the next read.
std::size_t MeasureReadings(const char* bytes, std::size_t n, bool atEnd, uint64_t start,
                            Requests* requests, std::size_t r, std::size_t* kept) {
  for (; r < requests->count; ++r) {
    uint64_t at = requests->items[r].offset - start;
    if (at >= n) break;
    std::size_t window = std::min<uint64_t>(n - at, kReadingWindow);
    const void* space = std::memchr(bytes + at, ' ', window);
    if (space != nullptr) {
      std::size_t length = static_cast<const char*>(space) - (bytes + at) + 1;
      *requests->items[r].slot =
          CachedReading{static_cast<uint32_t>(at), static_cast<uint16_t>(length)};
      *kept += length;
    } else if (window < kReadingWindow && !atEnd) {
      break;  // the window goes on past this read: the next read starts here
    }
  }
  return r;
}

// Appends the measured readings of requests[from, to) to the cache with one reallocation.
void KeepReadings(Dictionary* dictionary, const char* bytes, const Requests& requests,
                  std::size_t from, std::size_t to, std::size_t kept) {
  if (kept == 0) return;
  ProbeCache* cache = dictionary->cache;
  cache->readings = static_cast<char*>(
      DictionaryReAlloc(dictionary, cache->readings, cache->readingsSize + kept));
  for (std::size_t r = from; r < to; ++r) {
    CachedReading* slot = requests.items[r].slot;
    if (slot->length == 0) continue;
    std::memcpy(cache->readings + cache->readingsSize, bytes + slot->at, slot->length);
    std::memcpy(slot->head, bytes + slot->at,
                std::min<std::size_t>(slot->length, sizeof slot->head));
    slot->at = static_cast<uint32_t>(cache->readingsSize);
    cache->readingsSize += slot->length;
  }
}

// Fills the slots from large reads in file order. Entries whose reading cannot be read stay
// uncached, so the lookup reads them and meets the same failure.
void FillSlots(Dictionary* dictionary, Requests* requests) {
  std::sort(requests->items, requests->items + requests->count,
            [](const Request& a, const Request& b) { return a.offset < b.offset; });
  FreeGuard chunk(DictionaryAlloc(dictionary, kChunkSize));
  const char* bytes = static_cast<const char*>(chunk.block);
  std::size_t r = 0;
  while (r < requests->count) {
    uint64_t start = requests->items[r].offset;
    long n = ReadAt(dictionary->file.Get(), chunk.block, kChunkSize, start);
    if (n <= 0) return;
    bool atEnd = static_cast<std::size_t>(n) < kChunkSize;
    std::size_t kept = 0;
    std::size_t next =
        MeasureReadings(bytes, static_cast<std::size_t>(n), atEnd, start, requests, r, &kept);
    KeepReadings(dictionary, bytes, *requests, r, next, kept);
    r = next;
  }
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
  std::size_t most = cache->nasi.nodes.count + cache->ari.nodes.count + 2;
  FreeGuard items(DictionaryAlloc(dictionary, most * sizeof(Request)));
  Requests requests{static_cast<Request*>(items.block), 0};
  uint64_t widest = 0;
  if (nasi) {
    const uint32_t* table = dictionary->nasiTable;
    requests.items[requests.count++] = Request{table[0], &cache->nasiFirst};
    requests.items[requests.count++] = Request{table[dictionary->nasiCount - 2], &cache->nasiLast};
    Collect(table, 0, dictionary->nasiCount - 1, 1, &cache->nasi.nodes, &requests, &widest);
  }
  if (ari) {
    Collect(dictionary->ariTable, 0, dictionary->ariCount - 1, 1, &cache->ari.nodes, &requests,
            &widest);
  }
  FillSlots(dictionary, &requests);
  cache->blockCapacity = static_cast<std::size_t>(std::min(widest, kMaxBlock));
  if (cache->blockCapacity > 0) {
    cache->block = static_cast<char*>(DictionaryAlloc(dictionary, cache->blockCapacity));
  }
}

void FreeProbeCache(Dictionary* dictionary) {
  ProbeCache* cache = dictionary->cache;
  if (cache == nullptr) return;
  dictionary->cache = nullptr;
  std::free(cache->nasi.nodes.kept);
  std::free(cache->ari.nodes.kept);
  std::free(cache->readings);
  std::free(cache->block);
  cache->~ProbeCache();
  std::free(cache);
}

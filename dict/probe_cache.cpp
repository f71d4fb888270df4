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

void Collect(const uint32_t* table, uint32_t lo, uint32_t hi, uint32_t node, SectionProbes* section,
             Requests* requests, uint64_t* widest) {
  if (lo >= hi) return;
  if (node >= kCachedNodes) {
    *widest = std::max<uint64_t>(*widest, uint64_t{table[hi]} - table[lo] + kMaxKeyLength);
    return;
  }
  uint32_t mid = static_cast<uint32_t>((uint64_t{lo} + hi) / 2);
  requests->items[requests->count++] = Request{table[mid], &section->nodes[node]};
  Collect(table, lo, mid, 2 * node, section, requests, widest);
  Collect(table, mid + 1, hi, 2 * node + 1, section, requests, widest);
}

void Keep(Dictionary* dictionary, CachedReading* slot, const char* bytes, std::size_t length) {
  ProbeCache* cache = dictionary->cache;
  char* grown = static_cast<char*>(
      DictionaryReAlloc(dictionary, cache->readings, cache->readingsSize + length));
  cache->readings = grown;
  std::memcpy(grown + cache->readingsSize, bytes, length);
  slot->at = static_cast<uint32_t>(cache->readingsSize);
  slot->length = static_cast<uint16_t>(length);
  cache->readingsSize += length;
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
    for (; r < requests->count; ++r) {
      uint64_t at = requests->items[r].offset - start;
      if (at >= static_cast<uint64_t>(n)) break;
      std::size_t window = std::min<uint64_t>(static_cast<uint64_t>(n) - at, kReadingWindow);
      const void* space = std::memchr(bytes + at, ' ', window);
      if (space != nullptr) {
        std::size_t length = static_cast<const char*>(space) - (bytes + at) + 1;
        Keep(dictionary, requests->items[r].slot, bytes + at, length);
      } else if (window < kReadingWindow && !atEnd) {
        break;  // the window goes on past this chunk: the next chunk starts here
      }
    }
  }
}

}  // namespace

void BuildProbeCache(Dictionary* dictionary) {
  FreeProbeCache(dictionary);
  dictionary->cache = new (DictionaryAlloc(dictionary, sizeof(ProbeCache))) ProbeCache();
  ProbeCache* cache = dictionary->cache;
  FreeGuard items(DictionaryAlloc(dictionary, (2 * kCachedNodes + 2) * sizeof(Request)));
  Requests requests{static_cast<Request*>(items.block), 0};
  uint64_t widest = 0;
  if (dictionary->nasiCount >= 2) {
    const uint32_t* nasi = dictionary->nasiTable;
    requests.items[requests.count++] = Request{nasi[0], &cache->nasiFirst};
    requests.items[requests.count++] = Request{nasi[dictionary->nasiCount - 2], &cache->nasiLast};
    Collect(nasi, 0, dictionary->nasiCount - 1, 1, &cache->nasi, &requests, &widest);
  }
  if (dictionary->ariCount >= 2) {
    Collect(dictionary->ariTable, 0, dictionary->ariCount - 1, 1, &cache->ari, &requests, &widest);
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
  std::free(cache->readings);
  std::free(cache->block);
  cache->~ProbeCache();
  std::free(cache);
}

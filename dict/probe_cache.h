#pragma once

#include <cstddef>
#include <cstdint>

struct Dictionary;

// The lookup's fast path. The bisection of a section is a binary tree of probes: node 1 probes
// the middle of the whole range, node k's left child (2k) the middle of its lower half, its right
// child (2k + 1) that of its upper half. The readings (bytes up to and including the first space)
// of the entries probed by the first levels are kept here, so those probes need no read; the rest
// of a search fits into one block read.

constexpr uint32_t kCachedNodes = 1024;  // nodes 1 .. 1023: the first 10 levels

// A kept reading: `length` bytes at `at` in ProbeCache::readings; length 0 when the entry has no
// space within its first 1025 bytes and is read instead.
struct CachedReading {
  uint32_t at = 0;
  uint16_t length = 0;
};

struct SectionProbes {
  CachedReading nodes[kCachedNodes];
};

struct ProbeCache {
  SectionProbes nasi;
  SectionProbes ari;
  CachedReading nasiFirst;  // the two end probes of the okuri-nasi search
  CachedReading nasiLast;
  char* readings = nullptr;
  std::size_t readingsSize = 0;
  char* block = nullptr;  // holds the remaining range of one search
  std::size_t blockCapacity = 0;
};

// Builds the cache for the current tables of an open Dictionary (replacing any earlier one).
void BuildProbeCache(Dictionary* dictionary);

// Releases the cache; the lookup then reads every probe.
void FreeProbeCache(Dictionary* dictionary);

#pragma once

#include <cstddef>
#include <cstdint>

namespace kanadamari {

// The lookup's fast path. The bisection of a section is a binary tree of probes: node 1 probes
// the middle of the whole range, node k's left child (2k) the middle of its lower half, its right
// child (2k + 1) that of its upper half. The readings (bytes up to and including the first space)
// of the entries probed by the first levels are kept here, so those probes need no read; the rest
// of a search fits into one block read. Each section keeps as many levels as leave a range of
// about kBlockTarget bytes to that read, so a lookup copies little from the file. Private to the
// section search; built at open, then only read.

constexpr uint32_t kMaxCachedLevels = 14;
constexpr uint32_t kCachedNodes = uint32_t{1} << kMaxCachedLevels;  // no section keeps more
constexpr std::size_t kBlockTarget = 512;

// The child of `node` towards the upper or the lower half; below the deepest keepable level the
// number stays put, which no section keeps.
inline uint32_t ChildNode(uint32_t node, bool upper) {
  return node < kCachedNodes ? 2 * node + (upper ? 1 : 0) : node;
}

// A kept reading: `length` bytes at `at` in ProbeCache::readings, the first of them also in `head`
// so that most comparisons touch only the node; length 0 when the entry has no space within its
// first 1025 bytes, or its node is below the kept levels, and it is read instead.
struct CachedReading {
  uint32_t at = 0;
  uint16_t length = 0;
  char head[10] = {};
};

inline constexpr CachedReading kNotKept{};

// The kept nodes of one section: 1 .. count - 1 (count is a power of two, at most kCachedNodes).
struct KeptNodes {
  CachedReading* kept = nullptr;  // indexed by node number; entry 0 unused
  uint32_t count = 1;
  // Any node number: one below the kept levels is kNotKept.
  const CachedReading& operator[](uint32_t node) const {
    return node < count ? kept[node] : kNotKept;
  }
};

struct SectionProbes {
  KeptNodes nodes;
};

struct ProbeCache {
  SectionProbes nasi;
  SectionProbes ari;
  CachedReading nasiFirst;  // the two end probes of the okuri-nasi search
  CachedReading nasiLast;
  char* readings = nullptr;
  std::size_t readingsSize = 0;
};

}  // namespace kanadamari

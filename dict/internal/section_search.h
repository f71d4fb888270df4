#pragma once

#include <cstddef>
#include <cstdint>

namespace kanadamari {

struct Dictionary;

// The bisection over one section's offset table that lookups and completions share. A probe
// compares the first bytes of an entry with a key; it is answered from the readings kept at open
// (the probe cache), from one block read that holds the rest of the range, or by reading the
// entry. All three give the same result for the same probe, so a search takes the same steps
// whichever answers it.

enum class SectionKind {
  kOkuriNasi,  // ascending byte order
  kOkuriAri,   // descending byte order
};

enum class SearchMode {
  kExact,       // the entry that equals the key; okuri-nasi probes its two ends first
  kLowerBound,  // the first entry that does not lie before the key in the section's order
};

// The bytes compared with each probed entry: a reading and its space for a lookup, a prefix for
// a completion. At most kMaxKeyLength bytes.
struct SearchKey {
  const unsigned char* bytes;
  std::size_t length;
};

// Returned when the exact entry is not held, the section has no entries, or a read fails.
constexpr int64_t kNoEntry = -1;

// The one read that finishes a search once its range lies below the kept readings: the bytes
// [T[lo], T[hi] + key length). A caller keeps it on its own stack, so searches share nothing and
// any number of threads may search one open Dictionary at once. A range wider than the block is
// searched with one read per probe.
constexpr std::size_t kSearchBlockSize = 16 * 1024;
struct SearchBlock {
  uint64_t start = 0;
  std::size_t length = 0;                 // bytes read at start; 0 before the block read
  bool held = false;                      // the search read the block
  unsigned char bytes[kSearchBlockSize];  // left uninitialised: only read bytes are looked at
};

// Searches one section of an open dictionary for `key` (1 to kMaxKeyLength bytes). Returns the
// entry's position in the section's search order, or kNoEntry: its index in the section's table
// is EntryAtPosition(order, position) with the section's order (dict/internal/section_order.h), the
// position itself for a section in byte order. With a block, probes are answered from the
// probe cache and the block where they can be; with none, every probe is one pread (the reference
// the fast form must equal). A short read at the end of the file sorts before the key; a read
// that yields nothing ends the search with kNoEntry. Writes nothing but the block and the read
// counter; safe for concurrent use on one open Dictionary.
int64_t SearchSection(const Dictionary& dictionary, SectionKind kind, SearchKey key,
                      SearchMode mode, SearchBlock* block);

// The bytes [from, to) of the file when the block of the last search holds them all, else
// nullptr.
const unsigned char* BlockBytes(const SearchBlock& block, uint64_t from, uint64_t to);

// Entry bytes against the key over `available` bytes: the first difference (entry byte - key
// byte), or 0 when they agree; bytes that agree but stop short sort before the key.
int CompareEntry(const unsigned char* entry, std::size_t available, SearchKey key);

// pread at `offset` into `into`, counted for LookupReadCount.
long ReadForSearch(const Dictionary& dictionary, void* into, std::size_t size, uint64_t offset);

// Builds the probe cache for the current tables of an open Dictionary (replacing any earlier
// one), and releases it; without a cache every search probe is read.
void BuildProbeCache(Dictionary* dictionary);
void FreeProbeCache(Dictionary* dictionary);

}  // namespace kanadamari

#pragma once

#include <cstddef>

#include "dict/lookup.h"

namespace kanadamari {

// The reference lookup and the read counter that tests and benchmarks of dict/lookup.h check the
// fast path against; the product never calls these.

// The same result as LookupCandidates computed with one pread per probe and no cache.
CandidateText LookupCandidatesByProbes(Dictionary* dictionary, const char* key,
                                       std::size_t keyLength);

// Preads made by lookups and completion searches since the last reset. Counting starts with the
// first reset. Safe from any thread.
long LookupReadCount();
void ResetLookupReadCount();

}  // namespace kanadamari

#pragma once

#include <cstddef>

struct Dictionary;

// Looks up `key` (the reading followed by exactly one space; keyLength counts the space and is at
// most 1024) in an open dictionary. Returns the candidate text, newly allocated and zero-ended
// (release with free), with its length in *textLength; nullptr when the dictionary does not hold
// the reading, is closed, or a read fails. Not safe to call concurrently on one Dictionary.
char* LookupCandidates(Dictionary* dictionary, const char* key, std::size_t keyLength,
                       std::size_t* textLength);

// The same result computed with one pread per probe and no cache: the reference for tests and
// benchmarks of the fast path.
char* LookupCandidatesByProbes(Dictionary* dictionary, const char* key, std::size_t keyLength,
                               std::size_t* textLength);

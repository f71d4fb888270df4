#pragma once

#include <cstdint>
#include <string>

struct Dictionary;

#include "dict/index_location.h"

// The index file of a dictionary (where it lives: dict/index_location.h), little-endian:
//   "0162", FILETIME of the dictionary (8), nasiCount (4), nasiTable, ariCount (4), ariTable.

// Loads both tables of the open `dictionary` from the index at `indexPath` when it is valid for a
// dictionary of `dictionarySize` bytes last written at `fileTime`: right magic and time, a length
// of exactly 20 + 4 x (nasiCount + ariCount), both tables non-decreasing, no offset past the
// dictionary's end, and, read from the dictionary's file, the okuri-nasi end offset at its size
// or at the start of an unterminated last line and a sample of offsets of each table at line
// starts. A symbolic link at `indexPath` is read only when it points into its own directory.
// Returns true when loaded, false when the index is missing or stale (tables untouched).
bool ReadIndexFile(Dictionary* dictionary, const std::string& indexPath, uint64_t fileTime,
                   uint64_t dictionarySize);

// Writes the tables of `dictionary` with `fileTime` atomically to `indexPath`, replacing a
// symbolic link there by a regular file (its destination is never written). False on failure,
// with errno set (the old index, if any, is left as it was).
bool WriteIndexFile(Dictionary* dictionary, const std::string& indexPath, uint64_t fileTime);

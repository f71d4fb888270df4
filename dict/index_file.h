#pragma once

#include <cstdint>
#include <string>

struct Dictionary;

// The index file beside a dictionary ("<dictionary path>.index"), little-endian:
//   "0162", FILETIME of the dictionary (8), nasiCount (4), nasiTable, ariCount (4), ariTable.

std::string IndexPathFor(const std::string& dictionaryPath);

// Loads both tables of `dictionary` from the index at `indexPath` when it is valid for a
// dictionary of `dictionarySize` bytes last written at `fileTime`: right magic and time, a length
// of exactly 20 + 4 x (nasiCount + ariCount), both tables non-decreasing and no offset past the
// dictionary's end. Returns 0 when loaded, 1 when the index is missing or stale (tables untouched).
int ReadIndexFile(Dictionary* dictionary, const std::string& indexPath, uint64_t fileTime,
                  uint64_t dictionarySize);

// Writes the tables of `dictionary` with `fileTime` atomically to `indexPath`. 0 on success, -1 on
// failure (the old index, if any, is left as it was).
int WriteIndexFile(Dictionary* dictionary, const std::string& indexPath, uint64_t fileTime);

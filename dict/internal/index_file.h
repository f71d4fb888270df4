#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/read_only_file.h"
#include "dict/internal/index_location.h"

namespace kanadamari {

struct Dictionary;

// The index file of a dictionary (where it lives: dict/internal/index_location.h), little-endian:
//   "0162", the dictionary's modified time (8, common/file_util.h's ModifiedTime), nasiCount (4),
//   nasiTable, ariCount (4), ariTable,
// then a trailer binding it to the one file it was made from, with what a copy of that file
// (cp -p, rsync -a, a restore) cannot keep:
//   "KMIX", trailer version (4), the dictionary's size (8), inode (8), status change time (8).
constexpr std::size_t kIndexTrailerSize = 32;

// The trailer an index of the dictionary `status` describes ends with.
void EncodeIndexTrailer(const FileStatus& status, unsigned char* trailer);

// Loads both tables of the open `dictionary`, whose status at its opening is `status`, from the
// index at `indexPath` when it is valid for it: owned by the user the program runs as or by
// root, right magic and time, a trailer of this version naming the dictionary's size, inode and
// status change time, a length of exactly 20 + 4 x (nasiCount + ariCount) + the trailer, no more
// offsets than the dictionary has bytes (checked before anything is allocated), both tables
// non-decreasing, no offset past the dictionary's end, and, read from the dictionary's file, the
// okuri-nasi end offset at its size or at the start of an unterminated last line and a sample of
// offsets of each table at line starts. A symbolic link at `indexPath` is read only when it
// points into its own directory. Returns true when loaded, false when the index is missing,
// stale or not to be trusted (tables untouched).
bool ReadIndexFile(Dictionary* dictionary, const std::string& indexPath, const FileStatus& status);

// Writes the tables of `dictionary` for the dictionary `status` describes (taken before its
// scan) atomically to `indexPath`, replacing a symbolic link there by a regular file (its
// destination is never written). False on failure, with errno set (the old index, if any, is left
// as it was).
bool WriteIndexFile(Dictionary* dictionary, const std::string& indexPath, const FileStatus& status);

}  // namespace kanadamari

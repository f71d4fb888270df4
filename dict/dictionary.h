#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/alloc.h"
#include "common/read_only_file.h"
#include "common/text_encoding.h"
#include "dict/open_error.h"

namespace kanadamari {

struct ProbeCache;

// What a path or an open file shows of its identity and contents, to notice that it changed.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint64_t modifiedTime = 0;
  uint64_t changeTime = 0;
  int error = 0;  // errno of a failed stat: the path shows no file
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const FileStatus& status);

// One SKK dictionary file. The file stays on disk; in memory are the offset tables of its two
// sections (each ends with an end offset: count - 1 entries) and, while open, the lookup cache.
// Opening, scanning and closing take one thread at a time; lookups and completions only read an
// open Dictionary (but for tornEntrySeen), so several threads may run them at once.
struct Dictionary {
  uint32_t* nasiTable = nullptr;  // okuri-nasi entry offsets in file order, then the end offset
  uint32_t* ariTable = nullptr;   // okuri-ari entry offsets, then the okuri-nasi header's offset
  uint32_t ariCount = 0;          // offsets in ariTable, end offset included
  uint32_t nasiCount = 0;         // offsets in nasiTable, end offset included
  ReadOnlyFile file;              // closed when not Valid()
  uint64_t linePosition = 0;      // where ReadDictionaryLine reads next
  ProbeCache* cache = nullptr;    // lookup fast path, built at open, freed at close
  TextEncoding encoding = TextEncoding::kEuc;  // of readings and candidates; decided at open
  FileStamp opened;                            // the file as it was when opened
  // The search order of a section out of byte order, or nullptr (dict/internal/section_order.h).
  uint32_t* nasiOrder = nullptr;
  uint32_t* ariOrder = nullptr;
  // Set by a lookup whose entry's bytes no longer fit the tables (the file was rewritten in place
  // since the open): the lookup answered nothing, and whoever follows the file reopens it.
  std::atomic<bool> tornEntrySeen{false};

  Dictionary() = default;
  ~Dictionary();  // CloseDictionary
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;
};

// What `path` shows now; a path that shows no file has only `error` set.
FileStamp StampOfPath(const std::string& path);

// Opens `path` as a dictionary: kNone when open and usable, else why not (the file cannot be
// opened or is not a regular file: from errno; kNotSkkDictionary). An open Dictionary answers
// kNone at once. Tables come from "<path>.index" when it is valid for the file, else from a scan,
// after which the index is rewritten atomically (a failure to write it is not an error). The
// encoding comes from the file's first line or its name (dict/internal/dictionary_encoding.h).
OpenError OpenDictionary(Dictionary* dictionary, const std::string& path);

// Closes the file and releases everything the Dictionary holds in memory: both tables, the
// cache and the section orders. The counts are left as they were. The one release of a
// Dictionary's memory; its destructor calls it.
void CloseDictionary(Dictionary* dictionary);

// True when the open file's size or last-write time is no longer what it was at the open: it
// was written to since.
bool DictionaryFileChanged(const Dictionary& dictionary);

// Builds both tables of an open Dictionary from the file from its start, reading it through a
// large buffer: true for an SKK dictionary, false otherwise (the tables are then absent). Lines
// before the first section header may only be comments or empty; the okuri-nasi header must come
// last. A comment line inside a section is not an entry, an empty line is; a last line without a
// newline is not an entry and its start is the okuri-nasi end offset.
bool ScanDictionary(Dictionary* dictionary);

// The same scan with ReadDictionaryLine from offset 0: the reference the buffered scan must equal.
bool ScanDictionaryByLines(Dictionary* dictionary);

// The next line from linePosition (32-byte reads) with its newline and a zero byte, owned, or
// nullptr at the end of the file. A last line without a newline
// is never returned. `length` (optional) receives the line's length without the zero byte.
AllocatedPtr<char> ReadDictionaryLine(Dictionary* dictionary, std::size_t* length = nullptr);

}  // namespace kanadamari

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/read_only_file.h"

namespace kanadamari {

// A constant database file (cdb) in the layout of Debian's skkdic-cdb dictionaries: the key of a
// record is a reading, its data the candidate text "/cand1/cand2/.../". Layout, little-endian:
//   header: 256 pairs (table position, table slot count), 4 bytes each, 2048 bytes in all;
//   records: key length (4), data length (4), key, data;
//   tables: slots of (hash, record position), 4 bytes each; a record position of 0 is empty.
// The hash of a key is h = 5381, then h = ((h << 5) + h) ^ byte for each byte; a key lives in table
// h % 256, probed from slot (h >> 8) % slots onwards, wrapping.

// Why a cdb file did not open.
enum class CdbOpenError {
  kNoSuchFile,
  kPermissionDenied,
  kDirectory,
  kNotRegularFile,  // a FIFO, a device, a socket
  kDamaged,         // too short for its header, or a table reaching past the end of the file
  kReadFailed,      // another error of the open or the header's read; errno says which
};

// An open cdb file. Only its header is kept in memory; each lookup reads what it compares with
// positioned reads, so lookups never move a file position and never map the file.
// Thread safety: Find, RecordCount and StatusAtOpen may be called from several threads at once;
// moving and destroying take one thread with no lookup running. Move-only; the file is closed
// when the object is destroyed.
class CdbFile {
 public:
  // The largest data a lookup returns: a longer record is taken for damage and answers nothing.
  static constexpr uint32_t kMaxDataBytes = 4u << 20;

  // Opens the regular file `path` and reads its header, refusing a file whose tables reach past
  // its end. Returns nothing on failure, with `*error` saying why (and, for kReadFailed, errno
  // left as the failing call set it).
  static std::optional<CdbFile> Open(const std::string& path, CdbOpenError* error);

  // Finds the record whose key is exactly `key` and puts its data in `*data`. False when there
  // is none, when the file's tables or records are damaged on the way to it, or when a read
  // fails; `*data` is then unspecified. A lookup reads at most every slot of one table once.
  bool Find(std::string_view key, std::string* data) const;

  // The number of records, as the tables count them: a cdb writer gives each table two slots
  // per record.
  uint32_t RecordCount() const { return recordCount_; }

  // What fstat said of the file when it was opened (its identity, size and last-write time).
  const FileStatus& StatusAtOpen() const { return status_; }

 private:
  struct Table {
    uint32_t position = 0;
    uint32_t slots = 0;
  };
  enum class RecordMatch { kSameKey, kOtherKey, kDamaged };
  CdbFile(ReadOnlyFile file, const FileStatus& status) : file_(std::move(file)), status_(status) {}
  // Takes the tables from the header's 2048 bytes; false when one reaches past the file's end.
  bool TakeHeader(const unsigned char* header);
  // Reads the record at `position`; its data goes to `*data` when its key is `key`.
  RecordMatch ReadRecord(uint32_t position, std::string_view key, std::string* data) const;

  ReadOnlyFile file_;
  FileStatus status_;
  std::array<Table, 256> tables_{};
  uint32_t recordCount_ = 0;
};

}  // namespace kanadamari

#include "dict/internal/cdb_file.h"

#include <algorithm>
#include <cerrno>

namespace kanadamari {

namespace {

constexpr uint32_t kHeaderBytes = 2048;
constexpr uint32_t kSlotBytes = 8;
constexpr uint32_t kRecordHeadBytes = 8;
// Slots read by one pread: a hit or a miss in a half-full table usually needs one to three.
constexpr uint32_t kSlotsPerRead = 8;
// The first read of a record: its lengths, key and, for most dictionary entries, all its data.
constexpr std::size_t kFirstRecordRead = 512;

uint32_t Le32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t HashOf(std::string_view key) {
  uint32_t hash = 5381;
  for (unsigned char byte : key) hash = ((hash << 5) + hash) ^ byte;
  return hash;
}

CdbOpenError ErrorOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return CdbOpenError::kNoSuchFile;
    case EACCES:
    case EPERM:
      return CdbOpenError::kPermissionDenied;
    case EISDIR:
      return CdbOpenError::kDirectory;
    case EINVAL:  // what ReadOnlyFile::Open reports for a file that is not regular
      return CdbOpenError::kNotRegularFile;
    default:
      return CdbOpenError::kReadFailed;
  }
}

}  // namespace

std::optional<CdbFile> CdbFile::Open(const std::string& path, CdbOpenError* error) {
  FileStatus status;
  ReadOnlyFile file = ReadOnlyFile::Open(path, &status);
  if (!file.Valid()) {
    *error = ErrorOf(errno);
    return std::nullopt;
  }
  CdbFile cdb(std::move(file), status);
  unsigned char header[kHeaderBytes];
  long got = cdb.file_.ReadAt(header, sizeof header, 0);
  if (got < 0) {
    *error = CdbOpenError::kReadFailed;
    return std::nullopt;
  }
  if (got != static_cast<long>(sizeof header) || !cdb.TakeHeader(header)) {
    *error = CdbOpenError::kDamaged;
    return std::nullopt;
  }
  cdb.file_.AdviseRandomAccess();
  return cdb;
}

bool CdbFile::TakeHeader(const unsigned char* header) {
  uint64_t slots = 0;
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    Table& table = tables_[i];
    table.position = Le32(header + 8 * i);
    table.slots = Le32(header + 8 * i + 4);
    // An empty table is never read, so where it points does not matter.
    if (table.slots == 0) continue;
    uint64_t end = table.position + static_cast<uint64_t>(table.slots) * kSlotBytes;
    if (table.position < kHeaderBytes || end > status_.size) return false;
    slots += table.slots;
  }
  recordCount_ = static_cast<uint32_t>(std::min<uint64_t>(slots / 2, UINT32_MAX));
  return true;
}

bool CdbFile::Find(std::string_view key, std::string* data) const {
  const uint32_t hash = HashOf(key);
  const Table& table = tables_[hash % tables_.size()];
  if (table.slots == 0) return false;
  uint32_t slot = (hash >> 8) % table.slots;
  unsigned char batch[kSlotsPerRead * kSlotBytes];
  // Every slot at most once, so a full table without an empty slot ends the search too.
  for (uint32_t probed = 0; probed < table.slots;) {
    uint32_t count = std::min({kSlotsPerRead, table.slots - probed, table.slots - slot});
    uint64_t at = table.position + static_cast<uint64_t>(slot) * kSlotBytes;
    long want = static_cast<long>(count * kSlotBytes);
    if (file_.ReadAt(batch, static_cast<std::size_t>(want), at) != want) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t position = Le32(batch + i * kSlotBytes + 4);
      if (position == 0) return false;
      if (Le32(batch + i * kSlotBytes) != hash) continue;
      switch (ReadRecord(position, key, data)) {
        case RecordMatch::kSameKey:
          return true;
        case RecordMatch::kOtherKey:
          break;
        case RecordMatch::kDamaged:
          return false;
      }
    }
    probed += count;
    slot = slot + count == table.slots ? 0 : slot + count;
  }
  return false;
}

CdbFile::RecordMatch CdbFile::ReadRecord(uint32_t position, std::string_view key,
                                         std::string* data) const {
  unsigned char first[kFirstRecordRead];
  long got = file_.ReadAt(first, sizeof first, position);
  if (position < kHeaderBytes || got < static_cast<long>(kRecordHeadBytes)) {
    return RecordMatch::kDamaged;
  }
  const uint32_t keyLength = Le32(first);
  const uint32_t dataLength = Le32(first + 4);
  if (keyLength != key.size()) return RecordMatch::kOtherKey;
  const uint64_t end = static_cast<uint64_t>(position) + kRecordHeadBytes + keyLength + dataLength;
  if (end > status_.size || dataLength > kMaxDataBytes) return RecordMatch::kDamaged;

  const std::size_t length = static_cast<std::size_t>(keyLength) + dataLength;
  const std::size_t inFirst = std::min(static_cast<std::size_t>(got) - kRecordHeadBytes, length);
  const char* firstBytes = reinterpret_cast<const char*>(first) + kRecordHeadBytes;
  // A key that the first read holds whole is compared before any more is read.
  if (inFirst >= keyLength && key != std::string_view(firstBytes, keyLength)) {
    return RecordMatch::kOtherKey;
  }
  data->assign(firstBytes, inFirst);
  data->resize(length);
  if (inFirst < length) {
    long rest = static_cast<long>(length - inFirst);
    if (file_.ReadAt(data->data() + inFirst, length - inFirst,
                     position + kRecordHeadBytes + inFirst) != rest) {
      return RecordMatch::kDamaged;  // the file is shorter than when it was opened
    }
  }
  if (std::string_view(*data).substr(0, keyLength) != key) return RecordMatch::kOtherKey;
  data->erase(0, keyLength);
  return RecordMatch::kSameKey;
}

}  // namespace kanadamari

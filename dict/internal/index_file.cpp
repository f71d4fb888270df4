#include "dict/internal/index_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/file_util.h"
#include "common/read_only_file.h"
#include "dict/dictionary.h"
#include "dict/internal/dictionary_alloc.h"

namespace kanadamari {

namespace {

constexpr char kMagic[4] = {'0', '1', '6', '2'};
constexpr uint64_t kHeaderSize = 16;  // magic, time, nasiCount
constexpr char kTrailerMagic[4] = {'K', 'M', 'I', 'X'};
constexpr uint32_t kTrailerVersion = 1;
// Offsets of each table checked to be line starts, spread evenly from its first to its last.
constexpr uint32_t kSampledOffsets = 9;

uint32_t Decode32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Decode64(const unsigned char* p) {
  return static_cast<uint64_t>(Decode32(p)) | static_cast<uint64_t>(Decode32(p + 4)) << 32;
}

unsigned char* Encode32(unsigned char* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
  return p + 4;
}

unsigned char* Encode64(unsigned char* p, uint64_t value) {
  return Encode32(Encode32(p, static_cast<uint32_t>(value)), static_cast<uint32_t>(value >> 32));
}

// An index made by another user could hold anything its maker chose; root's and our own are ours.
bool OwnerIsTrusted(const FileStatus& index) {
  return index.owner == ::geteuid() || index.owner == 0;
}

bool TrailerNames(const ReadOnlyFile& file, uint64_t indexSize, const FileStatus& dictionary) {
  unsigned char found[kIndexTrailerSize];
  unsigned char expected[kIndexTrailerSize];
  if (indexSize < kHeaderSize + 4 + kIndexTrailerSize) return false;
  if (file.ReadAt(found, kIndexTrailerSize, indexSize - kIndexTrailerSize) !=
      static_cast<long>(kIndexTrailerSize)) {
    return false;
  }
  EncodeIndexTrailer(dictionary, expected);
  return std::memcmp(found, expected, kIndexTrailerSize) == 0;
}

// Tables are kept in host order; the file holds them little-endian.
void TableFromFile(uint32_t* table, uint32_t count) {
  if constexpr (std::endian::native != std::endian::little) {
    for (uint32_t i = 0; i < count; ++i) {
      table[i] = Decode32(reinterpret_cast<const unsigned char*>(&table[i]));
    }
  }
}

unsigned char* EncodeTable(unsigned char* p, const uint32_t* table, uint32_t count) {
  p = Encode32(p, count);
  for (uint32_t i = 0; i < count; ++i) p = Encode32(p, table[i]);
  return p;
}

bool TableFits(const uint32_t* table, uint32_t count, uint64_t dictionarySize) {
  for (uint32_t i = 0; i < count; ++i) {
    if (table[i] > dictionarySize) return false;
    if (i > 0 && table[i] < table[i - 1]) return false;
  }
  return true;
}

// The byte at `offset` of the dictionary begins a line: the byte before it is a newline.
bool IsLineStart(const ReadOnlyFile& dictionary, uint32_t offset) {
  char before = 0;
  return offset > 0 && dictionary.ReadAt(&before, 1, offset - 1) == 1 && before == '\n';
}

bool SampledOffsetsAreLineStarts(const ReadOnlyFile& dictionary, const uint32_t* table,
                                 uint32_t count) {
  if (count == 0) return true;
  uint32_t samples = count < kSampledOffsets ? count : kSampledOffsets;
  for (uint32_t k = 0; k < samples; ++k) {
    uint32_t i = samples == 1 ? 0 : static_cast<uint32_t>(uint64_t{count - 1} * k / (samples - 1));
    if (!IsLineStart(dictionary, table[i])) return false;
  }
  return true;
}

// The okuri-nasi end offset is where the scan stopped: the dictionary's size, or the start of a
// last line that has no newline.
bool EndIsWhereTheScanStops(const ReadOnlyFile& dictionary, uint32_t end, uint64_t dictionarySize) {
  char chunk[4096];
  for (uint64_t at = end; at < dictionarySize;) {
    long n = dictionary.ReadAt(chunk, sizeof chunk, at);
    if (n <= 0) return false;
    if (std::memchr(chunk, '\n', static_cast<std::size_t>(n)) != nullptr) return false;
    at += static_cast<uint64_t>(n);
  }
  return true;
}

// Tables that the time and length checks accept can still belong to another file given the same
// time (cp -p, rsync -a, coarse timestamps): checked against the dictionary's own bytes.
bool TablesMatchDictionary(const ReadOnlyFile& dictionary, const uint32_t* nasiTable,
                           uint32_t nasiCount, const uint32_t* ariTable, uint32_t ariCount,
                           uint64_t dictionarySize) {
  if (nasiCount == 0) return false;  // a scan always ends the okuri-nasi table
  return EndIsWhereTheScanStops(dictionary, nasiTable[nasiCount - 1], dictionarySize) &&
         SampledOffsetsAreLineStarts(dictionary, nasiTable, nasiCount) &&
         SampledOffsetsAreLineStarts(dictionary, ariTable, ariCount);
}

// The directory part of `path` with a trailing slash ("./" for a bare name).
std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real == nullptr ? std::string() : std::string(real.get());
}

// Opens the index for reading. A symbolic link at the index path is followed only when its
// destination lies in the index path's own directory: anyone who can write that directory
// could otherwise point it anywhere.
ReadOnlyFile OpenIndexForReading(const std::string& indexPath, FileStatus* status) {
  struct stat link;
  if (::lstat(indexPath.c_str(), &link) != 0) return ReadOnlyFile();
  if (!S_ISLNK(link.st_mode)) return ReadOnlyFile::Open(indexPath, status, FinalLink::kRefuse);
  std::string destination = RealPath(indexPath);
  std::string directory = RealPath(DirectoryOf(indexPath));
  if (destination.empty() || directory.empty()) return ReadOnlyFile();
  if (directory.back() != '/') directory += '/';
  if (DirectoryOf(destination) != directory) return ReadOnlyFile();
  return ReadOnlyFile::Open(destination, status, FinalLink::kRefuse);
}

// Reads a table of `count` offsets at `offset`; nullptr for an empty table.
bool ReadTable(Dictionary* dictionary, const ReadOnlyFile& file, uint64_t offset, uint32_t count,
               uint32_t** table) {
  *table = nullptr;
  if (count == 0) return true;
  std::size_t bytes = static_cast<std::size_t>(count) * sizeof(uint32_t);
  *table = static_cast<uint32_t*>(DictionaryAlloc(dictionary, bytes));
  if (file.ReadAt(*table, bytes, offset) != static_cast<long>(bytes)) return false;
  TableFromFile(*table, count);
  return true;
}

}  // namespace

void EncodeIndexTrailer(const FileStatus& status, unsigned char* trailer) {
  std::memcpy(trailer, kTrailerMagic, sizeof kTrailerMagic);
  unsigned char* p = Encode32(trailer + 4, kTrailerVersion);
  p = Encode64(p, status.size);
  p = Encode64(p, status.inode);
  Encode64(p, status.changeTime);
}

bool ReadIndexFile(Dictionary* dictionary, const std::string& indexPath, const FileStatus& status) {
  const uint64_t dictionarySize = status.size;
  FileStatus indexStatus;
  ReadOnlyFile file = OpenIndexForReading(indexPath, &indexStatus);
  if (!file.Valid() || !OwnerIsTrusted(indexStatus)) return false;
  const uint64_t indexSize = indexStatus.size;
  unsigned char header[kHeaderSize];
  if (file.ReadAt(header, kHeaderSize, 0) != static_cast<long>(kHeaderSize)) return false;
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) return false;
  if (Decode64(header + 4) != status.modifiedTime) return false;
  if (!TrailerNames(file, indexSize, status)) return false;
  const uint64_t tablesEnd = indexSize - kIndexTrailerSize;
  uint32_t nasiCount = Decode32(header + 12);
  uint64_t ariCountAt = kHeaderSize + 4ULL * nasiCount;
  unsigned char ariCountBytes[4];
  if (ariCountAt + 4 > tablesEnd || file.ReadAt(ariCountBytes, 4, ariCountAt) != 4) {
    return false;
  }
  uint32_t ariCount = Decode32(ariCountBytes);
  if (tablesEnd != ariCountAt + 4 + 4ULL * ariCount) return false;
  // Every offset starts a line of at least one byte: more of them than bytes is no index of it.
  if (uint64_t{nasiCount} + ariCount > dictionarySize) return false;

  uint32_t* nasiTable = nullptr;
  uint32_t* ariTable = nullptr;
  // Held by the Dictionary while being read, so that a failing allocation's close frees them.
  std::free(dictionary->nasiTable);
  std::free(dictionary->ariTable);
  dictionary->nasiTable = dictionary->ariTable = nullptr;
  bool loaded = ReadTable(dictionary, file, kHeaderSize, nasiCount, &nasiTable);
  dictionary->nasiTable = nasiTable;
  loaded = loaded && ReadTable(dictionary, file, ariCountAt + 4, ariCount, &ariTable);
  dictionary->ariTable = ariTable;
  if (!loaded || !TableFits(nasiTable, nasiCount, dictionarySize) ||
      !TableFits(ariTable, ariCount, dictionarySize) ||
      !TablesMatchDictionary(dictionary->file, nasiTable, nasiCount, ariTable, ariCount,
                             dictionarySize)) {
    std::free(nasiTable);
    std::free(ariTable);
    dictionary->nasiTable = dictionary->ariTable = nullptr;
    dictionary->nasiCount = dictionary->ariCount = 0;
    return false;
  }
  dictionary->nasiCount = nasiCount;
  dictionary->ariCount = ariCount;
  return true;
}

bool WriteIndexFile(Dictionary* dictionary, const std::string& indexPath,
                    const FileStatus& status) {
  std::size_t size = 20 +
                     4 * (static_cast<std::size_t>(dictionary->nasiCount) + dictionary->ariCount) +
                     kIndexTrailerSize;
  AllocatedPtr<unsigned char> image = DictionaryArray<unsigned char>(dictionary, size);
  unsigned char* p = image.get();
  std::memcpy(p, kMagic, sizeof kMagic);
  p = Encode64(p + 4, status.modifiedTime);
  p = EncodeTable(p, dictionary->nasiTable, dictionary->nasiCount);
  p = EncodeTable(p, dictionary->ariTable, dictionary->ariCount);
  EncodeIndexTrailer(status, p);
  // A link planted at the index path is replaced, never written through.
  return WriteFileAtomically(indexPath, image.get(), size, LinkAtTarget::kReplace);
}

}  // namespace kanadamari

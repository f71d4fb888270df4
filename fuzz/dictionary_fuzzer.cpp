// The dictionary scan and the index reader: arbitrary dictionary bytes beside arbitrary index
// bytes. An index that is rejected must give exactly the tables of a fresh scan; the buffered
// scan must equal the line reader's; an index written after a scan must read back as the same
// tables; an accepted index must end where a scan stops and begin and end its tables at line
// starts, even when it is the index of an earlier version of the file given the same time; an
// accepted index must end with the dictionary's own trailer, be ours, and hold no more offsets
// than the dictionary has bytes (foreign, oversized and stale-trailer indexes are refused);
// lookups through the fast path must equal one read per probe, whatever the tables; and
// completions must begin with their prefix.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/read_only_file.h"
#include "dict/completion.h"
#include "dict/dictionary.h"
#include "dict/dictionary_for_testing.h"
#include "dict/internal/index_file.h"
#include "dict/lookup.h"
#include "dict/lookup_for_testing.h"
#include "fuzz/fuzz_support.h"

namespace kanadamari {

namespace {

constexpr std::size_t kMaxLookups = 24;

struct Tables {
  std::vector<uint32_t> ari;
  std::vector<uint32_t> nasi;
  bool operator==(const Tables&) const = default;
};

Tables TablesOf(const Dictionary& d) {
  Tables tables;
  if (d.ariTable != nullptr) tables.ari.assign(d.ariTable, d.ariTable + d.ariCount);
  if (d.nasiTable != nullptr) tables.nasi.assign(d.nasiTable, d.nasiTable + d.nasiCount);
  return tables;
}

// A Dictionary closed at the end of the scope.
struct ScopedDictionary {
  Dictionary d;
  ~ScopedDictionary() { CloseDictionary(&d); }
};

// Scans the file at `path` without any index, with the given scan.
bool FreshScan(const std::string& path, bool (*scan)(Dictionary*), ScopedDictionary* into) {
  into->d.file = ReadOnlyFile::Open(path);
  FUZZ_CHECK(into->d.file.Valid(), path);
  return scan(&into->d);
}

// The trailer an index of the dictionary at `path` must end with, as it is now.
std::string TrailerOf(const std::string& path) {
  FileStatus status;
  FUZZ_CHECK(StatPath(path, &status), path);
  unsigned char trailer[kIndexTrailerSize];
  EncodeIndexTrailer(status, trailer);
  return std::string(reinterpret_cast<const char*>(trailer), sizeof trailer);
}

// An index as its reader sees it, with the dictionary's own last-write time when `matchTime` and
// its own trailer in place of the last bytes when `matchTrailer` (the input cannot guess them).
std::string IndexBytes(std::string index, const std::string& dictionaryPath, bool matchTime,
                       bool matchTrailer) {
  struct stat status;
  if (matchTime && index.size() >= 12 && ::stat(dictionaryPath.c_str(), &status) == 0) {
    uint64_t time = ModifiedTime(status);
    for (int i = 0; i < 8; ++i) index[4 + i] = static_cast<char>(time >> (8 * i));
  }
  if (matchTrailer) {
    index.resize(std::max(index.size(), kIndexTrailerSize) - kIndexTrailerSize);
    index += TrailerOf(dictionaryPath);
  }
  return index;
}

// Gives the file to another user, as only root can; false when that is not possible here.
bool GiveAway(const std::string& path) {
  return ::geteuid() == 0 && ::chown(path.c_str(), 12345, 12345) == 0;
}

// The index a scan of `earlier` writes: with the dictionary's time it is what a replacement made
// by cp -p or rsync -a leaves beside it. Empty when `earlier` is no dictionary.
std::string IndexOfEarlierVersion(const std::string& earlier) {
  const std::string path = FuzzDirectory() + "/earlier.jisyo";
  WriteFuzzFile(path, earlier);
  ::unlink(IndexPathFor(path).c_str());
  {
    ScopedDictionary scanned;
    if (OpenDictionary(&scanned.d, path) != OpenError{}) return std::string();
  }
  std::ifstream in(IndexPathFor(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a scan of `dictionary` would give at its ends, computed from the bytes: the okuri-nasi
// end offset is the size or the start of an unterminated last line, and every table begins and
// ends at a line start.
bool IsLineStart(const std::string& dictionary, uint32_t at) {
  return at > 0 && at <= dictionary.size() && dictionary[at - 1] == '\n';
}

bool EndsLikeAScan(const std::string& dictionary, const Tables& tables) {
  if (tables.nasi.empty()) return false;
  uint32_t end = tables.nasi.back();
  if (!IsLineStart(dictionary, end) || dictionary.find('\n', end) != std::string::npos) {
    return false;
  }
  for (const std::vector<uint32_t>* table : {&tables.ari, &tables.nasi}) {
    if (!table->empty() &&
        (!IsLineStart(dictionary, table->front()) || !IsLineStart(dictionary, table->back()))) {
      return false;
    }
  }
  return true;
}

// Keys to look up: the readings of the dictionary's first lines (with their space), and the
// first bytes of some lines with a space appended, which usually miss.
std::vector<std::string> KeysFrom(const std::string& dictionary) {
  std::vector<std::string> keys;
  std::size_t at = 0;
  while (at < dictionary.size() && keys.size() < kMaxLookups) {
    std::size_t end = dictionary.find('\n', at);
    if (end == std::string::npos) end = dictionary.size();
    std::string line = dictionary.substr(at, end - at);
    std::size_t space = line.find(' ');
    if (space != std::string::npos && space < kMaxKeyLength) {
      keys.push_back(line.substr(0, space + 1));
      if (space > 1) keys.push_back(line.substr(0, space - 1) + " ");
    }
    at = end + 1;
  }
  return keys;
}

std::string Result(const CandidateText& text) {
  if (text.bytes == nullptr) return "<none>";
  std::string result(text.View());
  FUZZ_CHECK(result.find('\n') == std::string::npos, "a candidate text holds a newline");
  return result;
}

// Completions of a key's reading begin with it, are at most the limit, and end in spaces.
void CheckCompletions(Dictionary* d, const std::string& key) {
  const std::string prefix = key.substr(0, key.size() - 1);
  Completions found = CompleteReadings(d, prefix.data(), prefix.size(), kMaxCompletions);
  std::string readings(found.View());
  FUZZ_CHECK(found.count <= kMaxCompletions, "too many completions");
  std::size_t at = 0;
  for (std::size_t i = 0; i < found.count; ++i) {
    std::size_t space = readings.find(' ', at);
    FUZZ_CHECK(space != std::string::npos, "a completion without its space");
    FUZZ_CHECK(readings.compare(at, prefix.size(), prefix) == 0,
               "completion '" + readings.substr(at, space - at) + "' of '" + prefix + "'");
    at = space + 1;
  }
  FUZZ_CHECK(at == readings.size(), "completion bytes beyond the readings");
}

void CheckLookups(Dictionary* d, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    CheckCompletions(d, key);
    std::string fast = Result(LookupCandidates(d, key.data(), key.size()));
    std::string probes = Result(LookupCandidatesByProbes(d, key.data(), key.size()));
    FUZZ_CHECK(fast == probes,
               "fast lookup of '" + key + "' gave '" + fast + "', probes '" + probes + "'");
  }
}

bool TablesFit(const std::vector<uint32_t>& table, uint64_t size) {
  return std::is_sorted(table.begin(), table.end()) &&
         std::all_of(table.begin(), table.end(), [size](uint32_t at) { return at <= size; });
}

}  // namespace

// Input: a flags byte (bit 0: an index file exists; bit 1: its time matches the dictionary's;
// bit 2: the bytes after the dictionary are an earlier version of it, whose index is used; bit 3:
// the index's last bytes are replaced by the dictionary's trailer; bit 4: the index belongs to
// another user), two bytes of the dictionary's length (little-endian, cut to what is there), the
// dictionary, then the index or the earlier version.
int FuzzOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = (SilenceReports(), true);
  (void)silenced;
  if (size < 3) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  bool withIndex = (data[0] & 1) != 0;
  bool matchTime = (data[0] & 2) != 0;
  bool earlierVersion = (data[0] & 4) != 0;
  bool matchTrailer = (data[0] & 8) != 0;
  bool foreign = (data[0] & 16) != 0;
  std::size_t dictionaryLength = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
  std::string dictionary(bytes + 3, dictionaryLength);
  std::string index(bytes + 3 + dictionaryLength, size - 3 - dictionaryLength);

  const std::string path = FuzzDirectory() + "/fuzz.jisyo";
  const std::string indexPath = IndexPathFor(path);
  WriteFuzzFile(path, dictionary);
  ::unlink(indexPath.c_str());
  if (earlierVersion) index = IndexOfEarlierVersion(index);
  std::string indexBytes;
  if (withIndex) {
    indexBytes = IndexBytes(index, path, matchTime, matchTrailer);
    WriteFuzzFile(indexPath, indexBytes);
    foreign = foreign && GiveAway(indexPath);
  }

  ScopedDictionary scanned;
  bool scanOpens = FreshScan(path, ScanDictionary, &scanned);
  ScopedDictionary byLines;
  bool linesOpen = FreshScan(path, ScanDictionaryByLines, &byLines);
  FUZZ_CHECK(scanOpens == linesOpen && TablesOf(scanned.d) == TablesOf(byLines.d),
             "the buffered scan differs from the line reader");

  ResetDictionaryOpenCounters();
  ScopedDictionary opened;
  bool opens = OpenDictionary(&opened.d, path) == OpenError{};
  bool usedIndex = GetDictionaryOpenCounters().indexReads == 1;
  if (!usedIndex) {
    FUZZ_CHECK(opens == scanOpens, "opening without the index differs from a scan");
    FUZZ_CHECK(TablesOf(opened.d) == TablesOf(scanned.d), "a rejected index changed the tables");
  } else {
    FUZZ_CHECK(opens, "an accepted index did not open the dictionary");
    FUZZ_CHECK(!foreign, "an index of another user was accepted");
    FUZZ_CHECK(indexBytes.size() >= kIndexTrailerSize &&
                   indexBytes.compare(indexBytes.size() - kIndexTrailerSize, kIndexTrailerSize,
                                      TrailerOf(path)) == 0,
               "an index without the dictionary's trailer was accepted");
    Tables tables = TablesOf(opened.d);
    FUZZ_CHECK(tables.ari.size() + tables.nasi.size() <= dictionary.size(),
               "an accepted index holds more offsets than the dictionary has bytes");
    FUZZ_CHECK(
        TablesFit(tables.ari, dictionary.size()) && TablesFit(tables.nasi, dictionary.size()),
        "an accepted index holds offsets outside the dictionary or out of order");
    FUZZ_CHECK(EndsLikeAScan(dictionary, tables),
               "an accepted index does not end where a scan stops or starts off a line");
  }
  if (!opens) return 0;
  std::vector<std::string> keys = KeysFrom(dictionary);
  CheckLookups(&opened.d, keys);

  if (!usedIndex) {
    // The index just written must give the same tables on the next opening.
    ScopedDictionary reopened;
    ResetDictionaryOpenCounters();
    FUZZ_CHECK(OpenDictionary(&reopened.d, path) == OpenError{}, "reopening failed");
    bool written = ::access(indexPath.c_str(), F_OK) == 0;
    FUZZ_CHECK(!written || GetDictionaryOpenCounters().indexReads == 1,
               "the index written after a scan was rejected");
    FUZZ_CHECK(TablesOf(reopened.d) == TablesOf(scanned.d), "the written index changed the tables");
  }
  return 0;
}

}  // namespace kanadamari

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kanadamari::FuzzOneInput(data, size);
}

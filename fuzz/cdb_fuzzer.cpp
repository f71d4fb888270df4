// The cdb reader on arbitrary file bytes: it opens exactly the files whose tables lie inside them
// after a whole header, and each lookup answers what a plain walk of the bytes in memory gives,
// whatever the tables and records hold (full tables, slots into the header, lengths past the
// end), never more than the data limit.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dict/internal/cdb_file.h"
#include "fuzz/fuzz_support.h"

namespace kanadamari {

namespace {

constexpr std::size_t kHeaderBytes = 2048;
constexpr std::size_t kMaxKeys = 16;

uint32_t Le32(std::string_view bytes, std::size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

uint32_t Hash(std::string_view key) {
  uint32_t hash = 5381;
  for (unsigned char byte : key) hash = ((hash << 5) + hash) ^ byte;
  return hash;
}

bool TablesFit(std::string_view file) {
  if (file.size() < kHeaderBytes) return false;
  for (std::size_t t = 0; t < 256; ++t) {
    uint64_t position = Le32(file, 8 * t);
    uint64_t slots = Le32(file, 8 * t + 4);
    if (slots != 0 && (position < kHeaderBytes || position + 8 * slots > file.size())) return false;
  }
  return true;
}

// The lookup, one slot and one record at a time, in memory.
std::optional<std::string> Walk(std::string_view file, std::string_view key) {
  uint32_t hash = Hash(key);
  uint64_t table = Le32(file, 8 * (hash % 256));
  uint32_t slots = Le32(file, 8 * (hash % 256) + 4);
  for (uint32_t i = 0; i < slots; ++i) {
    std::size_t slot = table + 8 * (((hash >> 8) % slots + static_cast<uint64_t>(i)) % slots);
    uint64_t position = Le32(file, slot + 4);
    if (position == 0) return std::nullopt;
    if (Le32(file, slot) != hash) continue;
    if (position < kHeaderBytes || position + 8 > file.size()) return std::nullopt;
    uint64_t keyLength = Le32(file, position);
    uint64_t dataLength = Le32(file, position + 4);
    if (keyLength != key.size()) continue;
    if (position + 8 + keyLength + dataLength > file.size() ||
        dataLength > CdbFile::kMaxDataBytes) {
      return std::nullopt;
    }
    if (file.substr(position + 8, keyLength) != key) continue;
    return std::string(file.substr(position + 8 + keyLength, dataLength));
  }
  return std::nullopt;
}

// The keys of the records laid out from the header on, each also with its last byte changed,
// and the empty key.
std::vector<std::string> KeysFrom(std::string_view file) {
  std::vector<std::string> keys = {""};
  for (uint64_t at = kHeaderBytes; at + 8 <= file.size() && keys.size() < kMaxKeys;) {
    uint64_t keyLength = Le32(file, at);
    uint64_t dataLength = Le32(file, at + 4);
    std::string key(file.substr(at + 8, std::min<uint64_t>(keyLength, file.size() - at - 8)));
    keys.push_back(key);
    if (!key.empty()) key.back() = static_cast<char>(key.back() ^ 1);
    keys.push_back(key);
    at += 8 + keyLength + dataLength;
  }
  return keys;
}

}  // namespace

// Input: the bytes of the cdb file.
int FuzzOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::string path = FuzzDirectory() + "/fuzz.cdb";
  WriteFuzzFile(path, std::string(file));
  CdbOpenError error{};
  std::optional<CdbFile> cdb = CdbFile::Open(path, &error);
  const bool fits = TablesFit(file);
  FUZZ_CHECK(cdb.has_value() == fits, fits ? "a sound file was refused" : "a damaged file opened");
  if (!cdb) {
    FUZZ_CHECK(error == CdbOpenError::kDamaged, "refused for another reason than damage");
    return 0;
  }
  for (const std::string& key : KeysFrom(file)) {
    std::string found;
    bool hit = cdb->Find(key, &found);
    std::optional<std::string> expected = Walk(file, key);
    FUZZ_CHECK(hit == expected.has_value(), "lookup of '" + key + "': " + (hit ? "hit" : "miss"));
    FUZZ_CHECK(!hit || found == *expected, "lookup of '" + key + "' gave '" + found + "'");
  }
  return 0;
}

}  // namespace kanadamari

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kanadamari::FuzzOneInput(data, size);
}

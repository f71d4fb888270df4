/*
 * Lays out a cdb image in one string: a header of 256 table entries, then the records, then the
 * hash tables. The header is reserved first and filled in last, since a table's position is known
 * only once all before it is written. The remaining helpers find and overwrite single fields,
 * which lets tests damage an image at a chosen place.
 */
#include "tests/dict/cdb_image.h"

#include <array>
#include <utility>

namespace kanadamari {

namespace {

constexpr std::size_t kHeaderBytes = 2048;

void AppendLe32(std::string* image, uint32_t value) {
  for (int i = 0; i < 4; ++i) image->push_back(static_cast<char>(value >> (8 * i)));
}

// Goes through unsigned char because a plain char may be signed: 0xff would widen to 0xffffffff
// and set the higher bytes too.
uint32_t Le32At(const std::string& image, std::size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(image[at + i])) << (8 * i);
  return value;
}

}  // namespace

// Unsigned arithmetic wraps at 32 bits, which the hash relies on. "a6" gives 0x596e72: table 0x72
// = 114, first slot 0x596e % slots.
uint32_t CdbHash(std::string_view key) {
  uint32_t hash = 5381;
  for (unsigned char byte : key) hash = ((hash << 5) + hash) ^ byte;
  return hash;
}

std::string CdbImage(const std::vector<CdbRecord>& records, uint32_t slotsPerRecord) {
  std::string image(kHeaderBytes, '\0');
  // (hash, record position) of the records of each table.
  std::array<std::vector<std::pair<uint32_t, uint32_t>>, 256> tables;
  for (const CdbRecord& record : records) {
    uint32_t hash = CdbHash(record.key);
    // Noted before the appends below, while the image's size is still the record's start.
    tables[hash % 256].emplace_back(hash, static_cast<uint32_t>(image.size()));
    AppendLe32(&image, static_cast<uint32_t>(record.key.size()));
    AppendLe32(&image, static_cast<uint32_t>(record.data.size()));
    image += record.key;
    image += record.data;
  }
  for (std::size_t t = 0; t < tables.size(); ++t) {
    uint32_t slots = static_cast<uint32_t>(tables[t].size()) * slotsPerRecord;
    PutLe32(&image, 8 * t, static_cast<uint32_t>(image.size()));
    PutLe32(&image, 8 * t + 4, slots);
    // Position 0 marks an empty slot, which no record can have, as the header fills the first 2048
    // bytes. The probe for a free slot ends because a table has at least as many slots as records,
    // given `slotsPerRecord` of 1 or more.
    std::vector<std::pair<uint32_t, uint32_t>> table(slots);
    for (const auto& [hash, position] : tables[t]) {
      uint32_t slot = (hash >> 8) % slots;
      while (table[slot].second != 0) slot = (slot + 1) % slots;
      table[slot] = {hash, position};
    }
    for (const auto& [hash, position] : table) {
      AppendLe32(&image, hash);
      AppendLe32(&image, position);
    }
  }
  return image;
}

std::size_t CdbSlotOf(const std::string& image, std::string_view key, uint32_t recordPosition) {
  std::size_t entry = 8 * (CdbHash(key) % 256);
  uint32_t position = Le32At(image, entry);
  uint32_t slots = Le32At(image, entry + 4);
  // Scans the table from its start and compares positions, not hashes, so keys sharing a hash are
  // told apart.
  for (uint32_t slot = 0; slot < slots; ++slot) {
    std::size_t at = position + 8 * static_cast<std::size_t>(slot);
    if (Le32At(image, at + 4) == recordPosition) return at;
  }
  return std::string::npos;
}

// The image must already hold these four bytes; nothing here makes it longer.
void PutLe32(std::string* image, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*image)[at + i] = static_cast<char>(value >> (8 * i));
}

}  // namespace kanadamari

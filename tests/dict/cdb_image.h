#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kanadamari {

// Builds cdb files for tests, in the layout dict/internal/cdb_file.h reads.

struct CdbRecord {
  std::string key;
  std::string data;
};

// The hash of a cdb key: its table is hash % 256, its first slot (hash >> 8) % slots.
uint32_t CdbHash(std::string_view key);

// The bytes of a cdb file holding `records` in their order, each table given `slotsPerRecord`
// slots per record it holds: 2 as cdb writers do, 1 for tables with no empty slot.
std::string CdbImage(const std::vector<CdbRecord>& records, uint32_t slotsPerRecord = 2);

// Where in `image` the slot pointing at the record at `recordPosition` is; npos when none.
std::size_t CdbSlotOf(const std::string& image, std::string_view key, uint32_t recordPosition);

// Overwrites the four bytes at `at` with `value`, little-endian.
void PutLe32(std::string* image, std::size_t at, uint32_t value);

}  // namespace kanadamari

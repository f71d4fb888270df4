#include "dict/internal/scan_state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/log.h"
#include "dict/dictionary.h"
#include "dict/internal/dictionary_alloc.h"

namespace kanadamari {

namespace {

constexpr uint32_t kFirstTableCapacity = 256;
constexpr char kAriHeader[] = ";; okuri-ari entries.";
constexpr char kNasiHeader[] = ";; okuri-nasi entries.";

void Append(Dictionary* dictionary, uint32_t** table, uint32_t* count, uint32_t* capacity,
            uint64_t offset) {
  if (*count == *capacity) {
    // Doubling keeps the copying of re-allocation linear in the size of the file. Offsets fit in
    // 32 bits, and so does their count: every line takes at least a byte.
    uint32_t grown = *capacity == 0 ? kFirstTableCapacity
                     : *capacity > std::numeric_limits<uint32_t>::max() / 2
                         ? std::numeric_limits<uint32_t>::max()
                         : *capacity * 2;
    // Assigned only after success: a failing re-allocation leaves the old table to be released
    // by the close that the failure performs.
    *table =
        static_cast<uint32_t*>(DictionaryReAlloc(dictionary, *table, grown * sizeof(uint32_t)));
    *capacity = grown;
  }
  (*table)[(*count)++] = static_cast<uint32_t>(offset);
}

void FitTable(Dictionary* dictionary, uint32_t** table, uint32_t count, uint32_t capacity) {
  if (count == capacity) return;
  *table = static_cast<uint32_t*>(DictionaryReAlloc(dictionary, *table, count * sizeof(uint32_t)));
}

bool StartsWith(const char* head, std::size_t headLength, const char* text, std::size_t length) {
  return headLength >= length && std::memcmp(head, text, length) == 0;
}

}  // namespace

bool BeginScan(ScanState* state, Dictionary* dictionary) {
  *state = ScanState{};
  state->dictionary = dictionary;
  ReleaseTables(dictionary);
  FileStatus status;
  if (!dictionary->file.Stat(&status)) {
    LogDiagnostic("error not SKK dic format", errno);
    return false;
  }
  if (status.size > std::numeric_limits<uint32_t>::max()) {
    // Offsets are 32 bits wide; a larger file cannot be described without wrapping.
    LogDiagnostic("error dictionary too large", 0);
    return false;
  }
  return true;
}

bool ScanLine(ScanState* state, uint64_t offset, const char* head, std::size_t headLength) {
  Dictionary* d = state->dictionary;
  switch (state->section) {
    case ScanSection::kBefore:
      if (head[0] == '\n' || head[0] == '\r') return true;
      if (head[0] != ';') return false;
      break;
    case ScanSection::kAri:
      Append(d, &d->ariTable, &d->ariCount, &state->ariCapacity, offset);
      break;
    case ScanSection::kNasi:
      Append(d, &d->nasiTable, &d->nasiCount, &state->nasiCapacity, offset);
      break;
  }
  if (head[0] != ';') return true;
  if (StartsWith(head, headLength, kAriHeader, sizeof kAriHeader - 1)) {
    state->section = ScanSection::kAri;
  } else if (StartsWith(head, headLength, kNasiHeader, sizeof kNasiHeader - 1)) {
    state->section = ScanSection::kNasi;
  } else if (state->section == ScanSection::kAri) {
    --d->ariCount;  // a comment line is not an entry
  } else if (state->section == ScanSection::kNasi) {
    --d->nasiCount;
  }
  return true;
}

bool FinishScan(ScanState* state, uint64_t offset) {
  Dictionary* d = state->dictionary;
  // The offset is appended before the end is noticed: it becomes the section's end offset.
  if (state->section == ScanSection::kAri) {
    Append(d, &d->ariTable, &d->ariCount, &state->ariCapacity, offset);
  } else if (state->section == ScanSection::kNasi) {
    Append(d, &d->nasiTable, &d->nasiCount, &state->nasiCapacity, offset);
  }
  if (state->section != ScanSection::kNasi) {
    LogDiagnostic("error not SKK dic format", 0);
    ReleaseTables(d);
    return false;
  }
  // Doubling left up to half of each table unused: an open dictionary keeps 4 bytes per line.
  FitTable(d, &d->ariTable, d->ariCount, state->ariCapacity);
  FitTable(d, &d->nasiTable, d->nasiCount, state->nasiCapacity);
  return true;
}

void AbandonScan(ScanState* state) {
  ReleaseTables(state->dictionary);
}

void ReleaseTables(Dictionary* dictionary) {
  std::free(dictionary->ariTable);
  std::free(dictionary->nasiTable);
  dictionary->ariTable = nullptr;
  dictionary->nasiTable = nullptr;
  dictionary->ariCount = 0;
  dictionary->nasiCount = 0;
}

}  // namespace kanadamari

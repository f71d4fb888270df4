#pragma once

#include <cstddef>
#include <cstdint>

namespace kanadamari {

struct Dictionary;

// The section state machine of a dictionary scan, fed line by line by either line source (the
// buffered scan or the 32-byte line reader), so that both build exactly the same tables.
enum class ScanSection { kBefore, kAri, kNasi };

struct ScanState {
  Dictionary* dictionary = nullptr;
  ScanSection section = ScanSection::kBefore;
  uint32_t ariCapacity = 0;
  uint32_t nasiCapacity = 0;
};

// The longest line prefix the state machine looks at (";; okuri-nasi entries.").
constexpr std::size_t kScanHeadLength = 22;

// Releases both tables and starts in state BEFORE. Returns false (with a diagnostic) when the
// open file cannot be examined or is too large for 32-bit offsets.
bool BeginScan(ScanState* state, Dictionary* dictionary);

// One complete line (newline included) starting at `offset`; `head` holds its first
// min(length, kScanHeadLength) bytes. Returns false when the line shows the file is not an SKK
// dictionary.
bool ScanLine(ScanState* state, uint64_t offset, const char* head, std::size_t headLength);

// The end of the file (or of its complete lines) at `offset`, then the verdict: true for an SKK
// dictionary, false (with the format diagnostic, the tables released) otherwise.
bool FinishScan(ScanState* state, uint64_t offset);

// Frees both offset tables and leaves both counts 0.
void ReleaseTables(Dictionary* dictionary);

// Gives up a scan that ScanLine rejected: releases the tables.
void AbandonScan(ScanState* state);

}  // namespace kanadamari

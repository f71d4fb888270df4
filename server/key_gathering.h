#pragma once

#include <cstddef>

#include "dict/lookup.h"  // kMaxKeyLength: the longest key, reading and space

// A key being read after its command byte, possibly across several receives of one client.
struct KeyGathering {
  char command = 0;                    // the command byte the key belongs to; 0 when none is read
  std::size_t length = 0;              // bytes gathered so far, the space included once complete
  char bytes[kMaxKeyLength + 1] = {};  // zero-ended once complete
};

enum class KeyStep {
  kNeedMore,   // every byte was taken and no space seen yet
  kComplete,   // the key ends with the space; bytes/length hold it, command is cleared
  kAbandoned,  // the key would exceed kMaxKeyLength; the gathering is reset
};

// Starts gathering a key for `command`.
void BeginKey(KeyGathering* key, char command);

inline bool GatheringKey(const KeyGathering& key) {
  return key.command != 0;
}

// Feeds the next received bytes. *used receives how many bytes belong to the key: through the
// space when complete, all of them otherwise (an abandoned key drops the rest of the block).
KeyStep GatherKey(KeyGathering* key, const char* data, std::size_t size, std::size_t* used);

#pragma once

#include <cstddef>

#include "dict/lookup.h"  // kMaxKeyLength: the longest key, reading and space

namespace kanadamari {

// A key being read after its command byte, possibly across several receives of one client.
struct KeyGathering {
  char command = 0;                    // the command byte the key belongs to; 0 when none is read
  bool skipping = false;               // a too-long reading was answered; its bytes up to the
                                       // space are passed over
  std::size_t length = 0;              // bytes gathered so far, the space included once complete
  char bytes[kMaxKeyLength + 1] = {};  // zero-ended once complete
};

enum class KeyStep {
  kNeedMore,  // every byte was taken and no space seen yet
  kComplete,  // the key ends with the space; bytes/length hold it, command is cleared
  kTooLong,   // the key would exceed kMaxKeyLength: it is answered as a miss, and its bytes up to
              // and including its space are skipped, in this block and the next ones
  kSkipped,   // the space ending a too-long reading was reached; commands follow it
};

// Starts gathering a key for `command`.
void BeginKey(KeyGathering* key, char command);

inline bool GatheringKey(const KeyGathering& key) {
  return key.command != 0 || key.skipping;
}

// Feeds the next received bytes. *used receives how many bytes belong to the key: through the
// space when it ends in them, all of them otherwise. kTooLong is returned once per reading (the
// caller answers it), and the gathering is then reset or skipping.
KeyStep GatherKey(KeyGathering* key, const char* data, std::size_t size, std::size_t* used);

}  // namespace kanadamari

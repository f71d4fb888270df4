/*
 * Collects one space-ended key from however many receives it is split over, with all progress held
 * in the caller's KeyGathering, so a call can stop at any byte and the next one resumes there.
 */
#include "server/key_gathering.h"

#include <cstring>

namespace kanadamari {

void BeginKey(KeyGathering* key, char command) {
  key->command = command;
  key->skipping = false;
  key->length = 0;
  key->bytes[0] = 0;
}

KeyStep GatherKey(KeyGathering* key, const char* data, std::size_t size, std::size_t* used) {
  const char* space = static_cast<const char*>(std::memchr(data, ' ', size));
  std::size_t take = space == nullptr ? size : static_cast<std::size_t>(space - data) + 1;
  *used = take;
  if (key->skipping) {
    if (space == nullptr) return KeyStep::kNeedMore;
    BeginKey(key, 0);
    return KeyStep::kSkipped;
  }
  if (key->length + take > kMaxKeyLength) {
    BeginKey(key, 0);
    // With the space already in this block the whole reading is consumed, so nothing is left to
    // skip.
    key->skipping = space == nullptr;
    return KeyStep::kTooLong;
  }
  std::memcpy(key->bytes + key->length, data, take);
  key->length += take;
  if (space == nullptr) return KeyStep::kNeedMore;
  key->bytes[key->length] = 0;
  key->command = 0;
  return KeyStep::kComplete;
}

}  // namespace kanadamari

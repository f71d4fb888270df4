#pragma once

#include <vector>

#include "dict/dictionary_store.h"
#include "dict/remote_desk.h"

namespace kanadamari {

// A conversion or completion request waiting for remote sources to answer: the list it answers
// from (held, whatever changes meanwhile) and each entry's answer, nullptr where that entry was
// not asked. Loop thread only.
struct RemoteWait {
  SnapshotRef list;
  char command = '1';
  std::vector<AnswerRef> answers;  // one per list entry
};

}  // namespace kanadamari

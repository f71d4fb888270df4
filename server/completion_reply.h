#pragma once

#include <vector>

#include "dict/dictionary_store.h"
#include "dict/remote_desk.h"
#include "server/client.h"
#include "server/key_gathering.h"
#include "server/output_buffer.h"

namespace kanadamari {

// Answers a completion request whose key (the prefix and its space) has been gathered: "1/",
// then each okuri-nasi reading of `list` that begins with the prefix followed by "/",
// then "\n"; or "4\n" when none does. Readings come in list order, each dictionary's in its file
// order, without duplicates, at most kMaxCompletions of them. The prefix is in the client's
// encoding and so are the readings: each dictionary is asked in its own, readings without a form
// in the client's are left out, and duplicates are removed after conversion. Counts in neither
// query counter. The prefix itself is not offered. A remote entry gives the readings of its
// answer in `remote` (one per entry; nullptr or an entry not asked gives none).
void AnswerCompletion(const StoreSnapshot& list, const KeyGathering& key, ClientSpeech speech,
                      OutputBuffer* output, const std::vector<AnswerRef>* remote = nullptr);

}  // namespace kanadamari

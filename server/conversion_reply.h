#pragma once

#include <vector>

#include "dict/dictionary_store.h"
#include "dict/remote_desk.h"
#include "server/client.h"
#include "server/key_gathering.h"
#include "server/output_buffer.h"
#include "server/query_stats.h"

namespace kanadamari {

// Answers a conversion request whose key (the reading and its space) has been gathered from
// `list`: "1", the candidate texts of every dictionary of the list that holds the reading, in
// list order and merged (dict/candidate_merge.h), then "/\n"; or "4\n" when none does. The key is
// in the client's encoding and so is the reply: each dictionary is asked in its own encoding, and a
// candidate without a form in the client's is left out (dict/client_lookup.h). Counts the request
// in `counters` (with `remote`, the caller counts it once), and as found when it had candidates.
//
// A remote entry gives its answer in `remote` (one per entry, server/remote_wait.h; an empty
// `remote`: none asked yet); without `remote` it gives nothing. An entry asked only when nothing
// above answered (RemoteAsking::kWhenNothingAbove) is passed over once something did; when it is
// reached with nothing found and has not been asked or has not answered yet, nothing is written or
// counted and its index is returned, for the caller to ask it (or wait) and answer again. -1 once
// answered.
int AnswerConversion(const StoreSnapshot& list, const KeyGathering& key, ClientSpeech speech,
                     OutputBuffer* output, QueryCounters* counters,
                     const std::vector<AnswerRef>* remote = nullptr);

}  // namespace kanadamari

#pragma once

#include "dict/dictionary_store.h"
#include "server/client.h"
#include "server/key_gathering.h"
#include "server/output_buffer.h"
#include "server/query_stats.h"

// Answers a conversion request whose key (the reading and its space) has been gathered from
// `list`: "1", the candidate texts of every dictionary of the list that holds the reading, in
// list order and merged (dict/candidate_merge.h), then "/\n"; or "4\n" when none does. The key is
// in the client's encoding and so is the reply: each dictionary is asked in its own encoding, and a
// candidate without a form in the client's is left out (dict/client_lookup.h). Counts the request
// in `counters`, and as found when it had candidates.
void AnswerConversion(const StoreSnapshot& list, const KeyGathering& key, ClientSpeech speech,
                      OutputBuffer* output, QueryCounters* counters);

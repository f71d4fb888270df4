#pragma once

#include "server/client.h"
#include "server/key_gathering.h"
#include "server/output_buffer.h"
#include "server/query_stats.h"

// Answers a conversion request whose key (the reading and its space) has been gathered: "1", the
// candidate texts of every dictionary of the current list that holds the reading, in list order,
// then "/\n"; or "4\n" when none does. The key is in the client's encoding and so is the reply:
// each dictionary is asked in its own encoding, and a candidate without a form in the client's
// is left out (dict/client_lookup.h). Counts the request in `counters`, and as found when it
// had candidates. Takes the dictionary-list lock for the walk.
void AnswerConversion(const KeyGathering& key, ClientSpeech speech, OutputBuffer* output,
                      QueryCounters* counters);

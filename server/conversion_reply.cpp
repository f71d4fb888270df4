#include "server/conversion_reply.h"

#include "dict/candidate_merge.h"
#include "dict/client_lookup.h"

void AnswerConversion(const StoreSnapshot& list, const KeyGathering& key, ClientSpeech speech,
                      OutputBuffer* output, QueryCounters* counters) {
  CountConversionRequest(counters);
  bool found = false;
  // With one source its line is the reply, byte for byte; with several they are merged.
  bool merging = list.entries.size() > 1;
  CandidateMerge merge;
  ClientCandidates candidates;
  std::string_view reading(key.bytes, key.length);
  for (const StoreEntry& entry : list.entries) {
    if (entry.source == nullptr ||
        !entry.source->Lookup(reading, speech.encoding, speech.converter, &candidates)) {
      continue;
    }
    std::string_view text = merging ? merge.Add(candidates.text) : candidates.text;
    if (text.empty()) continue;
    if (!found) AppendOutput(output, "1", 1);
    found = true;
    AppendOutput(output, text.data(), text.size());
  }
  if (found) {
    AppendOutput(output, "/\n", 2);
    CountFoundRequest(counters);
  } else {
    AppendOutput(output, "4\n", 2);
  }
}

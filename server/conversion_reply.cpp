#include "server/conversion_reply.h"

#include "dict/client_lookup.h"
#include "dict/dictionary_list.h"

void AnswerConversion(const KeyGathering& key, ClientSpeech speech, OutputBuffer* output,
                      QueryCounters* counters) {
  CountConversionRequest(counters);
  bool found = false;
  ClientCandidates candidates;
  ForEachCurrentDictionary([&](const DictionaryNode& node) {
    if (node.dictionary == nullptr) return true;
    if (!LookupForClient(node.dictionary, key.bytes, key.length, speech.encoding, speech.converter,
                         &candidates)) {
      return true;
    }
    if (!found) AppendOutput(output, "1", 1);
    found = true;
    AppendOutput(output, candidates.text.data(), candidates.text.size());
    return true;
  });
  if (found) {
    AppendOutput(output, "/\n", 2);
    CountFoundRequest(counters);
  } else {
    AppendOutput(output, "4\n", 2);
  }
}

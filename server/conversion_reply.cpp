#include "server/conversion_reply.h"

#include "dict/candidate_merge.h"
#include "dict/client_lookup.h"

namespace kanadamari {

namespace {

// What a remote entry gives: its answer's text, or nothing.
std::string_view RemoteText(const std::vector<AnswerRef>* remote, std::size_t i) {
  if (remote == nullptr || i >= remote->size() || (*remote)[i] == nullptr || !(*remote)[i]->found) {
    return {};
  }
  return (*remote)[i]->text;
}

}  // namespace

int AnswerConversion(const StoreSnapshot& list, const KeyGathering& key, ClientSpeech speech,
                     OutputBuffer* output, QueryCounters* counters,
                     const std::vector<AnswerRef>* remote) {
  // Counted before any source is asked: a request waiting in a slow source is seen as read.
  if (remote == nullptr) CountConversionRequest(counters);
  bool found = false;
  std::size_t before = output->end;
  // With one source its line is the reply, byte for byte; with several they are merged. An entry
  // asked only when nothing above answered merges only with the entries below it.
  std::size_t fallbacks = static_cast<std::size_t>(list.remote - list.remoteAlways);
  bool merging = list.entries.size() - fallbacks > 1;
  CandidateMerge merge;
  ClientCandidates candidates;
  std::string_view reading(key.bytes, key.length);
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    const Source* source = list.entries[i].source.get();
    if (source == nullptr) continue;
    RemoteAsking asking = source->Asking();
    std::string_view text;
    if (asking == RemoteAsking::kNever) {
      if (!source->Lookup(reading, speech.encoding, speech.converter, &candidates)) continue;
      text = candidates.text;
    } else {
      if (asking == RemoteAsking::kWhenNothingAbove && found) continue;
      // Not asked yet, or asked and not answered yet (the client was resumed for another's answer).
      if (remote != nullptr &&
          (i >= remote->size() || (*remote)[i] == nullptr || !(*remote)[i]->done)) {
        output->end = before;  // what was written is written again once it has answered
        return static_cast<int>(i);
      }
      text = RemoteText(remote, i);
      if (text.empty()) continue;
      // Nothing is merged yet: the entries below may add to this one's text.
      if (asking == RemoteAsking::kWhenNothingAbove && i + 1 < list.entries.size()) merging = true;
    }
    if (merging) text = merge.Add(text);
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
  return -1;
}

}  // namespace kanadamari

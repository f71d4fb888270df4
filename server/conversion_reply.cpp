#include "server/conversion_reply.h"

#include <cstdlib>
#include <memory>

#include "dict/dictionary_list.h"
#include "dict/lookup.h"

namespace {

struct FreeText {
  void operator()(char* text) const { std::free(text); }
};

}  // namespace

void AnswerConversion(const KeyGathering& key, OutputBuffer* output, QueryCounters* counters) {
  CountConversionRequest(counters);
  bool found = false;
  ForEachCurrentDictionary([&](const DictionaryNode& node) {
    if (node.dictionary == nullptr) return true;
    std::size_t length = 0;
    std::unique_ptr<char, FreeText> text(
        LookupCandidates(node.dictionary, key.bytes, key.length, &length));
    if (text == nullptr) return true;
    if (!found) AppendOutput(output, "1", 1);
    found = true;
    AppendOutput(output, text.get(), length);
    return true;
  });
  if (found) {
    AppendOutput(output, "/\n", 2);
    CountFoundRequest(counters);
  } else {
    AppendOutput(output, "4\n", 2);
  }
}

#include "dict/candidate_merge.h"

namespace kanadamari {

namespace {

// The word of a candidate slot: the part before its ";" annotation.
std::string_view WordOf(std::string_view slot) {
  return slot.substr(0, slot.find(';'));
}

bool Holds(std::string_view words, std::string_view word) {
  // words is "/w1/w2/.../": a word is held when "/word/" occurs.
  for (std::size_t at = words.find(word); at != std::string::npos; at = words.find(word, at + 1)) {
    if (at > 0 && words[at - 1] == '/' && at + word.size() < words.size() &&
        words[at + word.size()] == '/') {
      return true;
    }
  }
  return false;
}

// Calls take(slot, group) for each slot of `text` ("/a/b;x/[す/渡/]"): a bracketed group
// comes as one slot with group true.
template <class Take>
void ForEachSlot(std::string_view text, Take take) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t start = at + 1;  // after the "/"
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    bool group = start < text.size() && text[start] == '[';
    if (group) {
      std::size_t close = text.find("/]", start);
      end = close == std::string_view::npos ? text.size() : close + 2;
    }
    take(text.substr(at, end - at), group);
    at = end;
  }
}

}  // namespace

std::string_view CandidateMerge::Add(std::string_view text) {
  bool first = words_.empty();
  if (first) words_ = "/";
  // Only the texts before this one count: its own repeats stay.
  const std::size_t before = words_.size();
  kept_.clear();
  ForEachSlot(text, [&](std::string_view slot, bool group) {
    std::string_view word = WordOf(slot.substr(1));
    if (group || first || !Holds(std::string_view(words_).substr(0, before), word)) {
      if (!first) kept_.append(slot);
      if (!group && !word.empty()) words_.append(word).push_back('/');
    }
  });
  return first ? text : std::string_view(kept_);
}

}  // namespace kanadamari

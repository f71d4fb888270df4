#pragma once

#include <string>
#include <string_view>

namespace kanadamari {

// The candidates of several dictionaries in one reply: each candidate appears once, as the
// first dictionary that holds it gives it. A later dictionary's candidate whose word (the part
// before any ";" annotation) came from an earlier one is left out; within one dictionary's own
// text nothing changes, so a one-dictionary reply is every byte of its line. A bracketed group
// ("/[す/渡/]") is kept whole.

class CandidateMerge {
 public:
  // One dictionary's candidate text ("/" before each slot, as a lookup gives it) less what the
  // texts added before it hold: `text` itself for the first, else a copy in this merge's buffer,
  // valid until the next call. Empty when nothing is new.
  std::string_view Add(std::string_view text);

 private:
  std::string words_;  // "/word" for each candidate of the texts added so far, and a last "/"
  std::string kept_;
};

}  // namespace kanadamari

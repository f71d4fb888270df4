/*
 * Merges the candidate lists of several dictionaries into one reply. The order of the dictionaries
 * is their priority, and words are compared without their annotations.
 */
#include "dict/candidate_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kanadamari {

namespace {

// One merge object sees the texts in turn, since it must remember the words already given. Add
// returns only what the new text contributes: after "/雪;snow", the text "/雪;ゆき/由紀" adds "/由紀", and
// joining the pieces makes the reply.
std::string Merged(const std::vector<std::string>& texts) {
  CandidateMerge merge;
  std::string reply;
  for (const std::string& text : texts) reply += merge.Add(text);
  return reply;
}

TEST(CandidateMergeTest, LaterDictionariesAddOnlyWordsNotGivenBefore) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string reply;
  } cases[] = {
      {"one dictionary, every byte of its line", {"/雪/行き/雪;snow/"}, "/雪/行き/雪;snow/"},
      {"a word given before is left out", {"/雪/行き", "/行き/裄"}, "/雪/行き/裄"},
      {"the first annotation wins", {"/雪;snow", "/雪;ゆき/由紀"}, "/雪;snow/由紀"},
      {"an annotated word given before plain", {"/雪", "/雪;snow"}, "/雪"},
      {"a later dictionary's own repeats stay", {"/A", "/B/B"}, "/A/B/B"},
      {"three dictionaries", {"/A/B", "/B/C", "/C/A/D"}, "/A/B/C/D"},
      {"nothing new", {"/A/B", "/B/A"}, "/A/B"},
      {"a word that is part of another is not it", {"/行き先", "/行き"}, "/行き先/行き"},
      {"a bracketed group is kept whole",
       {"/渡/[す/渡/]", "/[す/渡/]/渡す"},
       "/渡/[す/渡/]/[す/渡/]/渡す"},
      {"an empty candidate (CRLF) stays", {"/A/\r", "/A/"}, "/A/\r/"},
  };
  for (const Case& c : cases) EXPECT_EQ(Merged(c.texts), c.reply) << c.name;
}

}  // namespace

}  // namespace kanadamari

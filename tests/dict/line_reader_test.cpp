/*
 * Writes small texts to a temporary file, reads each back line by line until a null result, and
 * checks the lines, their terminators and the position after each. A dictionary with no file
 * opened must give null at once.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "tests/dict/dict_test_support.h"

namespace kanadamari {

namespace {

// Entry i of positions is d->linePosition as it stood right after lines[i] was read.
std::vector<std::string> AllLines(Dictionary* d, std::vector<uint64_t>* positions) {
  std::vector<std::string> lines;
  std::size_t length = 0;
  while (AllocatedPtr<char> line = ReadDictionaryLine(d, &length)) {
    EXPECT_EQ(line.get()[length], '\0');
    lines.emplace_back(line.get(), length);
    positions->push_back(d->linePosition);
  }
  return lines;
}

TEST(ReadDictionaryLine, ReturnsWholeLinesInChunksAndNeverAnUnendedLastLine) {
  // The number in each name counts the newline added later: l32 holds 31 letters, so l32 + "\n" is
  // 32 bytes.
  const std::string l31(30, 'a');
  const std::string l32(31, 'b');
  const std::string l33(32, 'c');
  const std::string l100(99, 'd');
  struct Case {
    const char* name;
    std::string contents;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty file", "", {}},
      {"short lines", "a\n\nbc\n", {"a\n", "\n", "bc\n"}},
      {"newline at the end of the first chunk", l32 + "\nx\n", {l32 + "\n", "x\n"}},
      {"33 bytes", l33 + "\n" + l31 + "\n", {l33 + "\n", l31 + "\n"}},
      {"several chunks", l100 + "\n" + l100 + "\n", {l100 + "\n", l100 + "\n"}},
      {"CRLF kept", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"last line without newline", "a\n" + l100, {"a\n"}},
      {"only an unended line", "abc", {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.Write("lines", c.contents);
    ScopedDictionary d;
    // A fresh dictionary for each case keeps one case's linePosition out of the next.
    d.dictionary.file = ReadOnlyFile::Open(path);
    std::vector<uint64_t> positions;
    EXPECT_EQ(AllLines(d.get(), &positions), c.lines);
    // Each read leaves the position just after the line it returned.
    uint64_t end = 0;
    // For "a\n\nbc\n" the expected positions are 2, 3 and 6.
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      end += c.lines[i].size();
      EXPECT_EQ(positions[i], end);
    }
  }
}

TEST(ReadDictionaryLine, ClosedDictionaryGivesNothing) {
  ScopedDictionary d;
  EXPECT_EQ(ReadDictionaryLine(d.get()), nullptr);
}

}  // namespace

}  // namespace kanadamari

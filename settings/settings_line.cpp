#include <cstdio>
#include <string>

#include "settings/settings.h"

// A line is read whole, however long: a cut would turn the tail of a long path into a line of
// its own and silently shorten the path.
bool ReadSettingsLine(std::FILE* file, std::string* line) {
  line->clear();
  int c;
  while ((c = std::getc(file)) != EOF) {
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !line->empty();
}

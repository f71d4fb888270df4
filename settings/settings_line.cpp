#include <cstdio>
#include <string>

#include "settings/settings.h"

// A line is read whole up to the limit: a cut would turn the tail of a long path into a line of
// its own and silently shorten the path, so a longer line is refused instead.
SettingsLineRead ReadSettingsLine(std::FILE* file, std::string* line) {
  line->clear();
  int c;
  while ((c = std::getc(file)) != EOF) {
    if (c != '\n' && line->size() == kMaxSettingsLineLength) return SettingsLineRead::kTooLong;
    line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return line->empty() ? SettingsLineRead::kEnd : SettingsLineRead::kLine;
}

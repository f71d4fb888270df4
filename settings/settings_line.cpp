#include <cerrno>
#include <string>

#include "settings/settings.h"

namespace kanadamari {

// A line is read whole up to the limit: a cut would turn the tail of a long path into a line of
// its own and silently shorten the path, so a longer line is refused instead.
SettingsLineRead ReadSettingsLine(SettingsFileReader* reader, std::string* line) {
  line->clear();
  for (;;) {
    if (reader->at == reader->length) {
      long n = reader->file.ReadAt(reader->buffer, sizeof reader->buffer, reader->offset);
      if (n < 0) reader->error = errno;
      if (n <= 0) return line->empty() ? SettingsLineRead::kEnd : SettingsLineRead::kLine;
      reader->offset += static_cast<uint64_t>(n);
      reader->at = 0;
      reader->length = static_cast<std::size_t>(n);
    }
    char c = reader->buffer[reader->at];
    if (c != '\n' && line->size() == kMaxSettingsLineLength) return SettingsLineRead::kTooLong;
    ++reader->at;
    line->push_back(c);
    if (c == '\n') return SettingsLineRead::kLine;
  }
}

}  // namespace kanadamari

#include "common/port_field.h"

bool ParsePortField(const std::string& text, uint32_t* value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;
  uint64_t number = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    if (number > 0xFFFFFFFFULL) return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

const char kPortZeroText[] =
    "port 0 would serve on a port that no client can know\n"
    "use a port from 1 to 65535, such as 1178";
const char kPortErrorCaption[] = "エラー";

#include "common/port_field.h"

bool ParsePort(std::string_view text, uint16_t* port) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return false;
  std::size_t end = text.find_last_not_of(' ') + 1;
  uint32_t value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  if (value == 0) return false;  // the system would choose a port no client could be told
  *port = static_cast<uint16_t>(value);
  return true;
}

const char kPortRuleText[] =
    "the port must be a number from 1 to 65535, in digits only, such as 1178";
const char kPortErrorCaption[] = "エラー";

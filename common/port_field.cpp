#include "common/port_field.h"

#include "common/decimal_field.h"

namespace kanadamari {

bool ParsePort(std::string_view text, uint16_t* port) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return false;
  std::size_t end = text.find_last_not_of(' ') + 1;
  // Port 0 would have the system choose a port no client could be told.
  return ParseDecimal<uint16_t>(text.substr(begin, end - begin), 1, 65535, port);
}

}  // namespace kanadamari

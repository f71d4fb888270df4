// The JSON reply of a web conversion service: arbitrary bytes never fault the parser, and what a
// reply gives is a candidate text ("/" before each candidate, none empty, none that breaks an
// entry) that converts to EUC without fault.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text_converter.h"
#include "remote/web_reply.h"

namespace kanadamari {

int FuzzOneInput(const uint8_t* data, size_t size) {
  static TextConverter converter;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string slots;
  if (!ParseWebReply(body, &slots)) {
    if (!slots.empty()) std::abort();
    return 0;
  }
  if (slots.empty()) return 0;
  if (slots.front() != '/' || slots.back() == '/' || slots.find("//") != std::string::npos ||
      slots.find_first_of(";\n") != std::string::npos) {
    std::abort();
  }
  converter.ConvertCandidates(TextEncoding::kUtf8, TextEncoding::kEuc, slots);
  return 0;
}

}  // namespace kanadamari

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kanadamari::FuzzOneInput(data, size);
}

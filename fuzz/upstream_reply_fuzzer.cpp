// The reply of another SKK server: arbitrary bytes split into lines as a link does; what a line
// gives is a candidate text ("/" before each slot, none empty-only), and it converts to either
// encoding without fault.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text_converter.h"
#include "remote/upstream_reply.h"

namespace kanadamari {

int FuzzOneInput(const uint8_t* data, size_t size) {
  static TextConverter converter;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at <= bytes.size();) {
    std::size_t end = std::min(bytes.find('\n', at), bytes.size());
    std::string_view slots = UpstreamCandidates(bytes.substr(at, end - at));
    if (!slots.empty()) {
      if (slots.front() != '/' || slots.find_first_not_of('/') == std::string_view::npos) {
        std::abort();
      }
      converter.ConvertCandidates(TextEncoding::kEuc, TextEncoding::kUtf8, slots);
      converter.ConvertCandidates(TextEncoding::kUtf8, TextEncoding::kEuc, slots);
    }
    at = end + 1;
  }
  return 0;
}

}  // namespace kanadamari

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kanadamari::FuzzOneInput(data, size);
}

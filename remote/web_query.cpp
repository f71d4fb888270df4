/*
 * Decides which readings may go to a web service and builds their request URL. IsWebReading
 * decodes the text one code point at a time and stops at the first one outside the kana ranges.
 */
#include "remote/web_query.h"

#include <cstdint>

namespace kanadamari {

namespace {

// The code point at `at`, moving `at` past it; 0 for bytes that are no UTF-8 of 2 to 4 bytes.
uint32_t NextCodePoint(std::string_view text, std::size_t* at) {
  auto lead = static_cast<unsigned char>(text[*at]);
  std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  if (length == 1 || *at + length > text.size()) return 0;
  // For the bytes e3 81 82 the mask is 0x0f and point goes from 3 to 0xc1 to 0x3042.
  uint32_t point = lead & (0x3f >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xc0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3f);
  }
  *at += length;
  return point;
}

}  // namespace

bool IsWebReading(std::string_view reading) {
  if (reading.empty()) return false;
  for (std::size_t at = 0; at < reading.size();) {
    uint32_t point = NextCodePoint(reading, &at);
    bool hiragana = point >= 0x3041 && point <= 0x309e;
    bool katakana = point >= 0x30a1 && point <= 0x30fc && point != 0x30fb;  // not the middle dot
    // Broken bytes give 0, which is in neither range, so a loop that did not advance ends here.
    if (!hiragana && !katakana) return false;
  }
  return true;
}

std::string WebQueryUrl(const std::string& service, std::string_view reading) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = service;
  for (char c : reading) {
    auto byte = static_cast<unsigned char>(c);
    url += '%';
    url += kHex[byte >> 4];
    url += kHex[byte & 0xf];
  }
  url += ',';
  return url;
}

}  // namespace kanadamari

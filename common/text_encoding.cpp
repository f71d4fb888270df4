/*
 * Decides which of two encodings a text is in. For a dictionary, a known tag on its first line
 * wins, then the path's ending. For a client's reading, the bytes themselves are tested against
 * both encodings, and the present choice is replaced only when exactly one fits. Both tests share
 * a loop that steps through the text by the length a per-encoding function returns, where 0 means
 * malformed.
 */
#include "common/text_encoding.h"

#include <cstdint>

namespace kanadamari {

namespace {

// Handles ASCII only and ignores the locale, so bytes of multibyte characters pass unchanged.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsTagByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

// The value after "coding:" in the line, without an end-of-line suffix; empty without a tag.
std::string_view CodingTag(std::string_view line) {
  std::size_t at = line.find("coding:");
  if (at == std::string_view::npos) return {};
  std::size_t from = at + 7;
  while (from < line.size() && (line[from] == ' ' || line[from] == '\t')) ++from;
  std::size_t to = from;
  while (to < line.size() && IsTagByte(line[to])) ++to;
  std::string_view tag = line.substr(from, to - from);
  // The suffix tells of line ends, not characters: "coding: utf-8-unix" yields "utf-8".
  for (std::string_view suffix : {"-unix", "-dos", "-mac"}) {
    if (EndsWith(tag, suffix)) return tag.substr(0, tag.size() - suffix.size());
  }
  return tag;
}

bool Between(uint8_t byte, uint8_t low, uint8_t high) {
  return byte >= low && byte <= high;
}

// The length of the UTF-8 sequence at `at`, 0 when it is malformed there.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  // The size test comes before later bytes are read, so a sequence cut off at the end gives 0.
  // Leads 0x80 to 0xC1 got length 2 above and are refused here.
  if (lead < 0xC2 || lead > 0xF4 || text.size() - at < length) return 0;
  // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
  uint8_t low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  uint8_t high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  // ED A0 80 would be U+D800, a surrogate: with `high` at 0x9F its second byte fails.
  if (!Between(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!Between(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

std::size_t EucSequenceAt(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<uint8_t>(text[at + i]); };
  uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t left = text.size() - at;
  // 0x8E and 0x8F lie below the two-byte lead range, so they need cases of their own.
  if (lead == 0x8E) return left >= 2 && Between(byte(1), 0xA1, 0xDF) ? 2 : 0;
  if (lead == 0x8F) {
    return left >= 3 && Between(byte(1), 0xA1, 0xFE) && Between(byte(2), 0xA1, 0xFE) ? 3 : 0;
  }
  return Between(lead, 0xA1, 0xFE) && left >= 2 && Between(byte(1), 0xA1, 0xFE) ? 2 : 0;
}

template <std::size_t (*SequenceAt)(std::string_view, std::size_t)>
bool IsWellFormed(std::string_view text) {
  // The sequence functions never return more than what is left, so `at` ends exactly at the size;
  // empty text is well formed.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

bool HasNonAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

const char* EncodingName(TextEncoding encoding) {
  return encoding == TextEncoding::kUtf8 ? "utf-8" : "euc-jis-2004";
}

TextEncoding DictionaryEncodingOf(std::string_view firstLine, std::string_view path) {
  std::string_view line = firstLine.substr(0, firstLine.find('\n'));
  std::string_view tag = CodingTag(line);
  for (std::string_view name : {"utf-8", "utf8"}) {
    if (EqualsIgnoringCase(tag, name)) return TextEncoding::kUtf8;
  }
  for (std::string_view name : {"euc-jp", "euc-jis-2004", "euc-jisx0213", "euc-japan"}) {
    if (EqualsIgnoringCase(tag, name)) return TextEncoding::kEuc;
  }
  return EndsWith(path, ".utf8") ? TextEncoding::kUtf8 : TextEncoding::kEuc;
}

bool IsValidUtf8(std::string_view text) {
  return IsWellFormed<Utf8SequenceAt>(text);
}

bool IsValidEuc(std::string_view text) {
  return IsWellFormed<EucSequenceAt>(text);
}

TextEncoding ClientEncodingAfter(TextEncoding current, std::string_view reading) {
  if (!HasNonAscii(reading)) return current;
  // E3 81 82 passes only as UTF-8 and A4 A2 only as EUC, while C2 A4 passes as both and leaves the
  // current encoding in place.
  bool utf8 = IsValidUtf8(reading);
  bool euc = IsValidEuc(reading);
  if (utf8 && !euc) return TextEncoding::kUtf8;
  if (euc && !utf8) return TextEncoding::kEuc;
  return current;
}

}  // namespace kanadamari

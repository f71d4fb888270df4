#pragma once

#include <charconv>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kanadamari {

// The one reader of a decimal field (a port, a timeout, a count, a number in a file of ours):
// the whole of `text` is decimal digits, with no sign, space or other byte around them, and
// the value lies from `min` to `max`. True with the value in *value; false for anything else,
// an overflow included, leaving *value alone. Leading zeros are digits like any other.
template <typename T>
bool ParseDecimal(std::string_view text, T min, T max, T* value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  // std::from_chars takes a leading '-' for a signed type: only a digit may start the field.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  T parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (parsed < min || parsed > max) return false;
  *value = parsed;
  return true;
}

}  // namespace kanadamari

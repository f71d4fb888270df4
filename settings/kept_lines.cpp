#include "settings/kept_lines.h"

#include <string>
#include <string_view>

#include "common/decimal_field.h"
#include "settings/settings.h"

namespace kanadamari {

namespace {

// Every settings line of ours beyond the dictionaries and the port.
constexpr std::string_view kKeptLines[] = {kListenLoopbackLine, kClientEncodingUtf8Line,
                                           kWebAlwaysLine};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A number of milliseconds from 1 to kMaxRemoteTimeoutMs, written with digits only.
bool IsTimeout(std::string_view value) {
  int ms = 0;
  return ParseDecimal(value, 1, kMaxRemoteTimeoutMs, &ms);
}

// The value after "KEY =", or nothing when `line` is not a line of `key`.
bool ValueOf(const std::string& line, std::string_view key, std::string_view* value) {
  if (line.compare(0, key.size(), key) != 0) return false;
  std::string_view rest = Trimmed(std::string_view(line).substr(key.size()));
  if (rest.empty() || rest.front() != '=') return false;  // a longer key, such as SKK-LISTENER
  *value = Trimmed(rest.substr(1));
  return true;
}

}  // namespace

// "KEY=VALUE" matches with spaces around the "=" and the value, as hand-edited files have them.
KeptLineMatch MatchKeptLine(const std::string& line, std::string* kept) {
  std::string_view value;
  if (ValueOf(line, kRemoteTimeoutKey, &value)) {
    if (!IsTimeout(value)) return KeptLineMatch::kOtherValue;
    *kept = std::string(kRemoteTimeoutKey) + "=" + std::string(value);
    return KeptLineMatch::kKept;
  }
  for (std::string_view candidate : kKeptLines) {
    std::size_t equals = candidate.find('=');
    if (!ValueOf(line, candidate.substr(0, equals), &value)) continue;
    if (value != candidate.substr(equals + 1)) return KeptLineMatch::kOtherValue;
    *kept = candidate;
    return KeptLineMatch::kKept;
  }
  return KeptLineMatch::kNone;
}

}  // namespace kanadamari

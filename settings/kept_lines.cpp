#include "settings/kept_lines.h"

#include <string>
#include <string_view>

#include "settings/settings.h"

namespace {

// Every settings line of ours beyond the dictionaries and the port.
constexpr std::string_view kKeptLines[] = {kListenLoopbackLine, kClientEncodingUtf8Line};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// "KEY=VALUE" matches with spaces around the "=" and the value, as hand-edited files have them.
KeptLineMatch MatchKeptLine(const std::string& line, std::string* kept) {
  for (std::string_view candidate : kKeptLines) {
    std::size_t equals = candidate.find('=');
    std::string_view key = candidate.substr(0, equals);
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string_view rest = Trimmed(std::string_view(line).substr(key.size()));
    if (rest.empty() || rest.front() != '=') continue;  // a longer key, such as SKK-LISTENER
    if (Trimmed(rest.substr(1)) != candidate.substr(equals + 1)) return KeptLineMatch::kOtherValue;
    *kept = candidate;
    return KeptLineMatch::kKept;
  }
  return KeptLineMatch::kNone;
}

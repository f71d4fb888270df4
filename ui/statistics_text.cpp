/*
 * Formats a snapshot of the query counters as lines of text, adding the remote line only when a
 * remote source was asked.
 */
#include "ui/statistics_text.h"

#include <cinttypes>
#include <cstdio>

namespace kanadamari {

std::string FormatStatistics(const QueryStatsSnapshot& stats) {
  const int64_t total = stats.total;
  const int64_t found = stats.found;
  // Integer division drops the fraction: 2 found of 3 gives 200 / 3 = 66. A total of zero yields 0
  // instead of dividing by zero.
  const int64_t hitRate = total != 0 ? found * 100 / total : 0;
  char text[256];
  std::snprintf(text, sizeof text,
                "総問い合せ数 %" PRId64 "\n見つかった数 %" PRId64 "\n見つからなかった数 %" PRId64
                "\nヒット率 %" PRId64 " %%",
                total, found, total - found, hitRate);
  if (stats.remoteAsked == 0) return text;
  char remote[128];
  std::snprintf(remote, sizeof remote,
                "\nリモート 問い合せ %" PRIu32 " 応答 %" PRIu32 " 時間切れ %" PRIu32,
                stats.remoteAsked, stats.remoteAnswered, stats.remoteTimedOut);
  return std::string(text) + remote;
}

}  // namespace kanadamari

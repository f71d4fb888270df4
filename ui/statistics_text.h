#pragma once

#include <string>

#include "server/query_stats.h"

namespace kanadamari {

// The four lines of the statistics control: total queries, found, not found, hit rate in percent
// (rounded towards zero, computed in 64 bits so that a large found count cannot overflow); once a
// remote source (another SKK server, a web service) was asked, a fifth line with its requests,
// the answers in time and the timeouts.
std::string FormatStatistics(const QueryStatsSnapshot& stats);

}  // namespace kanadamari

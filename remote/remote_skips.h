#pragma once

#include <cstdint>

namespace kanadamari {

// How long a remote source that failed is skipped: 30 s at first, doubled while it stays down,
// up to 5 minutes. Tests shorten it.
struct RemoteSkips {
  int64_t firstNs = 30'000'000'000;
  int64_t longestNs = 300'000'000'000;
};

}  // namespace kanadamari

#pragma once

#include <string>

#include "common/version.h"

namespace kanadamari {

// The reply to "2" as a client reads it, written out here once from the configured version, so
// that tests check the bytes rather than the server's own constant.
inline const std::string kExpectedVersionReply =
    "(kanadamari multi-dict ver) " KANADAMARI_VERSION " ";

}  // namespace kanadamari

#pragma once

#include <cstdint>

namespace kanadamari {

// A TCP port that nothing listens on, for a server the test starts on a port it must name. It is
// drawn below the kernel's ephemeral range, so that the outgoing connections of tests running at
// the same time cannot take it between this check and the server's bind. 0 when none is found.
uint16_t FreeTcpPort();

}  // namespace kanadamari

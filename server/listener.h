#pragma once

#include <cstdint>

#include "common/unique_fd.h"

// The listening socket of the server thread.

// Builds the host reply, then opens a non-blocking, close-on-exec IPv4 listener on all
// interfaces at `port` with address reuse and a backlog of 5. On success stores `port` as the
// listening port and the port actually bound; returns an invalid socket on failure (logged).
UniqueFd OpenListener(uint16_t port);

// Creates, binds and listens; the one place a listening socket is made.
UniqueFd OpenIpv4Listener(uint16_t port);

// The port requested by the last server whose bind and listen succeeded (0 for port 0); kept
// after that server ends. Safe from any thread.
uint16_t ListeningPort();

// The port the open listener is bound to; 0 when none is open. Safe from any thread.
uint16_t BoundListenerPort();
void ClearBoundListenerPort();

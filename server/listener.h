#pragma once

#include <cstdint>

#include "common/unique_fd.h"

// The listening socket of the server thread.

// Builds the host reply, then opens a non-blocking, close-on-exec listener on all interfaces at
// `port` with address reuse and a backlog of SOMAXCONN: one IPv6 socket that takes IPv4 clients
// too, or, where IPv6 is unavailable, an IPv4 socket. On success stores `port` as the listening
// port and the port actually bound; returns an invalid socket on failure (logged).
UniqueFd OpenListener(uint16_t port);

// Create, bind and listen: the one place a listening socket is made. Invalid on failure, with
// errno set.
UniqueFd OpenIpv4Listener(uint16_t port);
UniqueFd OpenDualStackListener(uint16_t port);  // IPv6 with IPV6_V6ONLY off

// Whether the last listener opened takes IPv6 clients (else it is IPv4 only). Safe from any
// thread.
bool ListenerTakesIpv6();

// Tests: replaces the socket() call of the listener (nullptr restores it), e.g. with one that
// refuses AF_INET6 with EAFNOSUPPORT as a machine without IPv6 does.
using ListenerSocketCall = int (*)(int domain, int type, int protocol);
void SetListenerSocketCallForTests(ListenerSocketCall call);

// The port requested by the last server whose bind and listen succeeded (0 for port 0); kept
// after that server ends. Safe from any thread.
uint16_t ListeningPort();

// The port the open listener is bound to; 0 when none is open. Safe from any thread.
uint16_t BoundListenerPort();
void ClearBoundListenerPort();

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace kanadamari {

// A listening IPv4 socket on `address` (host order: INADDR_LOOPBACK, or INADDR_ANY to take a port
// as the server would) and `port` (0 for any free one), with SO_REUSEADDR, so a test's server can
// listen again on a port it had; invalid when the port cannot be had. *bound, when given, is set
// to the port bound.
UniqueFd ListenTcp(uint32_t address, uint16_t port, int backlog, uint16_t* bound = nullptr);

// The client side of a test's loopback connections. Every wait is bounded: a connection's sends
// and receives time out after five seconds, and the receives below after `timeoutMs`.

// Whether this machine can bind the IPv6 loopback address (a container may have none).
bool HasIpv6Loopback();

// A connection to 127.0.0.1:`port`; invalid when nothing accepts there.
UniqueFd ConnectLoopback(uint16_t port);

// Sends every byte; false when the connection fails or a send times out.
bool SendAll(int fd, const std::string& bytes);

// Exactly `size` bytes, or fewer when the peer closes or the time runs out.
std::string ReceiveExactly(int fd, std::size_t size, int timeoutMs = 5000);
// Everything until the peer closes (or the time runs out).
std::string ReceiveUntilClosed(int fd, int timeoutMs = 5000);
// What is already readable, without waiting.
std::string ReceiveAvailable(int fd);
// Sends `request` and returns the reply up to and including its newline, or what came before the
// peer closed or the time ran out. Reads nothing past the newline.
std::string AskLine(int fd, const std::string& request, int timeoutMs = 5000);

}  // namespace kanadamari

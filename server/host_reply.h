#pragma once

#include <netinet/in.h>

#include <cstddef>

// The reply to the host request "3": the local host name, ":" and the dotted address for each of
// its IPv4 addresses (in lookup order, duplicates removed), then ": ". Never longer than 511 bytes:
// addresses that do not fit are left out. Rebuilt at each server start, read by the server thread.

// Returns 1 when the reply was built, 0 when the host name cannot be obtained. A name that does
// not resolve gives the name followed by ": ", like a host without addresses.
int BuildHostReply();

const char* HostReplyText();
std::size_t HostReplyLength();

// The host address lookup: fills up to `capacity` IPv4 addresses of `hostName` and returns their
// count, or -1 when the name cannot be looked up.
using HostAddressLookup = int (*)(const char* hostName, in_addr* addresses, int capacity);

// Tests: replaces the lookup (nullptr restores getaddrinfo) and empties the reply.
void SetHostAddressLookupForTests(HostAddressLookup lookup);

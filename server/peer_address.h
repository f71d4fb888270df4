#pragma once

#include <sys/socket.h>

// True for a loopback peer: IPv4 127.0.0.0/8, IPv6 ::1, or an IPv4-mapped 127.0.0.0/8.
bool IsLoopbackAddress(const sockaddr* address, socklen_t length);

// Decides whether an accepted peer may stop the server; IsLoopbackAddress but in tests.
using PeerCheck = bool (*)(const sockaddr* address, socklen_t length);

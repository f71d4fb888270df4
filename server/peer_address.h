#pragma once

#include <sys/socket.h>

#include <cstring>

namespace kanadamari {

// True for a loopback peer: IPv4 127.0.0.0/8, IPv6 ::1, or an IPv4-mapped 127.0.0.0/8.
bool IsLoopbackAddress(const sockaddr* address, socklen_t length);

// A peer's address without its port, IPv4 as IPv4-mapped IPv6, so that one host is one key
// whichever listener it came through.
struct PeerKey {
  unsigned char bytes[16] = {};
  bool operator==(const PeerKey& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
  }
};
PeerKey PeerKeyOf(const sockaddr* address, socklen_t length);

}  // namespace kanadamari

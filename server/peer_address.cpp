/*
 * Answers two questions about a socket address: whether it is loopback, and which 16 bytes
 * identify its host. Both functions check the length against the family's structure before reading
 * through the cast pointer, so a null, short or other-family address is reported as not loopback
 * and leaves the key at its default.
 */
#include "server/peer_address.h"

#include <netinet/in.h>

#include <cstring>

namespace kanadamari {

namespace {

bool IsLoopbackIpv4(const unsigned char* bytes) {
  // The address is in network order, so the first byte is the first dotted number.
  return bytes[0] == 127;
}

}  // namespace

bool IsLoopbackAddress(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return false;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return IsLoopbackIpv4(reinterpret_cast<const unsigned char*>(&v4->sin_addr));
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && IsLoopbackIpv4(v6->sin6_addr.s6_addr + 12);
  }
  return false;
}

PeerKey PeerKeyOf(const sockaddr* address, socklen_t length) {
  PeerKey key;
  if (address == nullptr) return key;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    key.bytes[10] = key.bytes[11] = 0xFF;
    std::memcpy(key.bytes + 12, &v4->sin_addr, 4);
  } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::memcpy(key.bytes, v6->sin6_addr.s6_addr, sizeof key.bytes);
  }
  return key;
}

}  // namespace kanadamari

/*
 * Checks IsLoopbackAddress with IPv4 and IPv6 addresses made from text, and with addresses it must
 * turn down for their family or length.
 */
#include "server/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kanadamari {

namespace {

bool CheckText(const std::string& text) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  }
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
  v6.sin6_family = AF_INET6;
  return IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
}

TEST(PeerAddress, OnlyLoopbackPeersMayStopTheServer) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"127.0.1.1", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"0.0.0.0", false},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.0.0.1", false},
      {"::", false},
      {"2001:db8::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckText(c.address), c.loopback) << c.address;
}

TEST(PeerAddress, OtherFamiliesAndShortAddressesAreNotLoopback) {
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&local), sizeof local));
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address is loopback, but a length of 2 covers the family field alone, so the address bytes
  // must not count.
  EXPECT_FALSE(IsLoopbackAddress(reinterpret_cast<sockaddr*>(&v4), 2));
  EXPECT_FALSE(IsLoopbackAddress(nullptr, 0));
}

}  // namespace

}  // namespace kanadamari

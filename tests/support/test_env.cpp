/*
 * Answers name and address lookups from constants instead of the machine's own settings, and fails
 * IPv6 sockets on request.
 */
#include "tests/support/test_env.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

namespace kanadamari {

bool TestEnv::HostName(char* name, std::size_t size) {
  // The size includes the final NUL: the name has 20 characters, so 21 bytes are enough and 20 are
  // refused.
  if (size < sizeof kTestHostName) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(name, kTestHostName, sizeof kTestHostName);
  return true;
}

int TestEnv::LookupHostAddresses(const char* hostName, in_addr* addresses, int capacity) {
  if (std::strcmp(hostName, kTestHostName) != 0) return -1;
  int count = 0;
  for (const char* text : {"192.0.2.1", "192.0.2.2"}) {
    if (count == capacity) break;
    inet_pton(AF_INET, text, &addresses[count++]);
  }
  return count;
}

int Ipv4OnlyEnv::Socket(int domain, int type, int protocol) {
  if (domain == AF_INET6) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  return TestEnv::Socket(domain, type, protocol);
}

TestEnv* SharedTestEnv() {
  static TestEnv env;
  return &env;
}

}  // namespace kanadamari

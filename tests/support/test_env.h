#pragma once

#include <cstddef>

#include "common/env.h"

namespace kanadamari {

// The system as tests see it: real sockets, files and clock, but a host named kTestHostName
// whose addresses are 192.0.2.1 and 192.0.2.2, so that no test asks the resolver or depends on
// the machine's name. A test derives from it to fake more.
class TestEnv : public Env {
 public:
  static constexpr char kTestHostName[] = "kanadamari-test-host";
  static constexpr char kTestHostReply[] = "kanadamari-test-host:192.0.2.1:192.0.2.2: ";

  bool HostName(char* name, std::size_t size) override;
  // kTestHostName's addresses; any other name cannot be looked up (-1).
  int LookupHostAddresses(const char* hostName, in_addr* addresses, int capacity) override;
};

// A machine without IPv6: Socket refuses AF_INET6 with EAFNOSUPPORT, as the kernel does there.
class Ipv4OnlyEnv : public TestEnv {
 public:
  int Socket(int domain, int type, int protocol) override;
};

// One TestEnv for the whole process: an Env given to a server outlives it (common/env.h).
TestEnv* SharedTestEnv();

}  // namespace kanadamari

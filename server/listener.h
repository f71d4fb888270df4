#pragma once

#include <cstdint>
#include <string>

#include "common/env.h"
#include "common/unique_fd.h"

namespace kanadamari {

// The listening socket of a server. Its sockets are made by `env`'s Socket call.

struct Listener {
  UniqueFd socket;         // invalid when opening failed
  UniqueFd ipv6Loopback;   // loopback only: the ::1 socket beside the 127.0.0.1 one, if any
  uint16_t boundPort = 0;  // the port actually bound (the system's choice for port 0)
  bool takesIpv6 = false;  // else IPv4 only
};

// Opens a non-blocking, close-on-exec listener on all interfaces at `port` with address reuse
// and a backlog of SOMAXCONN: one IPv6 socket that takes IPv4 clients too, or, where IPv6 is
// unavailable, an IPv4 socket. With `loopbackOnly`, two sockets instead: 127.0.0.1, and ::1 on
// the same port where IPv6 is available, so that no other address of the machine is answered.
// Logs "unable to listen on the port" on failure.
Listener OpenListener(uint16_t port, bool loopbackOnly, Env* env);

// Create, bind and listen (a listener handed over by the service manager is adopted instead:
// server/activated_listener.h). Invalid on failure, with errno set.
UniqueFd OpenIpv4Listener(uint16_t port, Env* env);
UniqueFd OpenDualStackListener(uint16_t port, Env* env);

// Where an open `listener` answers, as the start line says it: "every address" when a socket is
// bound to the wildcard address, else its addresses joined by " and " ("127.0.0.1 and ::1").
std::string ListenerAddresses(const Listener& listener);

}  // namespace kanadamari

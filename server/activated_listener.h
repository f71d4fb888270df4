#pragma once

#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "server/listener.h"

namespace kanadamari {

// Socket activation: the listening sockets a service manager (systemd's kanadamari.socket)
// opened and handed to this process, as sd_listen_fds(3) describes, without linking libsystemd.

// The most sockets the server accepts from: its two listeners (127.0.0.1 and ::1).
constexpr int kMaxActivatedListeners = 2;

// Takes the sockets handed over to this process: `listenPid` and `listenFds` are the values of
// LISTEN_PID and LISTEN_FDS (nullptr when unset). Nothing is taken unless LISTEN_PID is this
// process; then descriptors 3 to 3 + LISTEN_FDS - 1 are owned by *sockets, close-on-exec, each
// checked to be a listening TCP socket. False with a one-line reason in *error when the values
// or a descriptor are wrong or there are more than kMaxActivatedListeners. The caller unsets the
// variables, so that no child takes the sockets for its own.
bool TakeActivatedListeners(const char* listenPid, const char* listenFds,
                            std::vector<UniqueFd>* sockets, std::string* error);

// A listener over copies of the handed-over sockets `fds` (1 or 2, the caller keeps them open
// for the next server): non-blocking, the bound port from the first. Invalid, with "unable to
// listen on the port" logged, when a copy cannot be made.
Listener AdoptListener(const int* fds, int count);

}  // namespace kanadamari

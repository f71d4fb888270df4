#pragma once

#include <sys/types.h>

namespace kanadamari {

// Who is at the other end of a loopback connection, asked of the kernel: its socket table
// (sock_diag over netlink) is searched for the peer's socket by the connection's addresses, so
// nothing the peer sends can claim another owner. Safe to call from any thread; each call opens
// and closes its own netlink socket.

// The user that owns the socket at the other end of the connected TCP socket `socket` (the one
// this process holds). False with errno set when the kernel does not answer or holds no such
// socket (the peer is on another machine or in another network namespace: ENOENT). For a Unix
// stream socket, the peer's credentials (SO_PEERCRED).
bool PeerOwnerOf(int socket, uid_t* owner);

// Whether the loopback peer on `socket` may stop the server: its socket is owned by this
// process's effective user or by root. A refusal is logged with the reason (the peer's user, or
// why the kernel could not tell); the server goes on.
bool PeerMayStopServer(int socket);

// Decides whether the loopback peer on a connected socket may stop the server: PeerMayStopServer
// in a connection loop (server/protocol.h).
using StopCheck = bool (*)(int socket);

}  // namespace kanadamari

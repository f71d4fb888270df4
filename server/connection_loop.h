#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "server/client.h"

constexpr int kMaxClients = 256;

// The connected clients, entries 0 to count - 1. Owned by the server thread.
struct ClientTable {
  Client clients[kMaxClients];
  int32_t count = 0;
};

ClientTable& ServerClientTable();

// Closes every client socket and empties the table.
void CloseAllClients();

// Serves the listener and every client with level-triggered epoll until a loopback client sends
// "K" or `wake` becomes readable (returns 0), or the wait or accept fails for good (returns 1).
// Interrupted calls and transient accept errors are retried or skipped. A client beyond
// kMaxClients receives "9" and is closed. Ready clients are served in table order.
int RunConnectionLoop(int listener, int wake);

// Tests: decides whether an accepted peer may stop the server (nullptr restores the real check).
using PeerCheck = bool (*)(const sockaddr* address, socklen_t length);
void SetPeerCheckForTests(PeerCheck check);

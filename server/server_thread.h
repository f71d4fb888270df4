#pragma once

#include <cstdint>

// What the server thread needs besides its port: the wake-up channel and a call made once the
// listener is up (on the server thread; must not block).
struct ServerThreadContext {
  uint32_t parameter = 0;  // the port number; its low 16 bits are used
  int wake = -1;
  void (*listening)(void* context) = nullptr;
  void* listeningContext = nullptr;
};

// The body of the server thread: opens the listener (exit code 1 on failure, icon unchanged),
// shows the running icon, serves until stopped, shows the stopped icon and closes every socket.
// Returns 0 after "K" or a wake-up, 1 when poll or accept failed. Run it inside RunEndableThread:
// an allocation failure then also ends with 1 and the sockets closed.
int ServerThread(const ServerThreadContext& context);

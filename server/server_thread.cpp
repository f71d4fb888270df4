#include "server/server_thread.h"

#include "common/tray.h"
#include "server/connection_loop.h"
#include "server/listener.h"

namespace {

// Closes the client sockets on every way out, the unwinding after an allocation failure included.
struct ClientsClosedOnExit {
  ~ClientsClosedOnExit() { CloseAllClients(); }
};

struct BoundPortClearedOnExit {
  ~BoundPortClearedOnExit() { ClearBoundListenerPort(); }
};

}  // namespace

int ServerThread(const ServerThreadContext& context) {
  UniqueFd listener = OpenListener(static_cast<uint16_t>(context.parameter & 0xFFFF));
  if (!listener.Valid()) return 1;
  BoundPortClearedOnExit clearPort;
  ClientsClosedOnExit closeClients;
  SetTrayIcon(kIconRunning);
  CloseAllClients();
  if (context.listening != nullptr) context.listening(context.listeningContext);
  int result = RunConnectionLoop(listener.Get(), context.wake);
  SetTrayIcon(kIconStopped);
  CloseAllClients();
  listener.Reset();
  return result;
}

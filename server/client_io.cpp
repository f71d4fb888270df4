#include "server/client_io.h"

#include <sys/socket.h>

#include <cerrno>

#include "server/client_io_for_testing.h"

namespace kanadamari {

namespace {

// Per thread, so that loops on different CPUs never share it.
thread_local long t_sendCalls = 0;

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// Receives one block into the client's input: its size, 0 at the end of input, -1 on failure,
// or -2 when nothing is there yet.
long ReceiveBlock(Client* client) {
  for (;;) {
    ssize_t received = recv(client->socket.Get(), client->input, kReceiveBlockSize, 0);
    if (received >= 0) {
      client->inputStart = 0;
      client->inputEnd = static_cast<std::size_t>(received);
      return received;
    }
    if (errno == EINTR) continue;
    return WouldBlock(errno) ? -2 : -1;
  }
}

}  // namespace

bool FlushClientOutput(Client* client) {
  std::size_t pending = PendingBytes(client->output);
  if (pending == 0) return true;
  for (;;) {
    ++t_sendCalls;
    ssize_t sent = send(client->socket.Get(), PendingData(client->output), pending, MSG_NOSIGNAL);
    if (sent >= 0) {
      ConsumeOutput(&client->output, static_cast<std::size_t>(sent));
      return true;
    }
    if (errno == EINTR) continue;
    return WouldBlock(errno);
  }
}

namespace {

ClientAction InterpretAndSend(Client* client, const RequestContext& context) {
  // Interpreting pauses at the output limit; when the socket takes the output at once, the
  // rest of the block is interpreted now, since no readiness would come to resume it.
  for (;;) {
    ClientAction action = client->closing ? ClientAction::kKeep : InterpretInput(client, context);
    if (action == ClientAction::kClose) client->closing = true;
    bool flushed = FlushClientOutput(client);
    if (action == ClientAction::kStopServer) return action;
    if (!flushed) return ClientAction::kClose;
    if (NextTurn(*client) != ClientTurn::kInterpret) break;
  }
  return client->closing && PendingBytes(client->output) == 0 ? ClientAction::kClose
                                                              : ClientAction::kKeep;
}

}  // namespace

ClientAction HandleClientData(Client* client, const RequestContext& context) {
  if (!HasUnreadInput(*client)) {
    long received = ReceiveBlock(client);
    if (received == -2) return ClientAction::kKeep;
    if (received == -1) return ClientAction::kClose;
    if (received == 0) client->closing = true;
  }
  return InterpretAndSend(client, context);
}

ClientAction ResumeClient(Client* client, const RequestContext& context) {
  if (!ResumeParkedRequest(client, context)) return ClientAction::kKeep;
  return InterpretAndSend(client, context);
}

long ClientSendCalls() {
  return t_sendCalls;
}

void ResetClientSendCalls() {
  t_sendCalls = 0;
}

}  // namespace kanadamari

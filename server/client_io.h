#pragma once

#include "server/client.h"
#include "server/protocol.h"

namespace kanadamari {

// Receiving from and sending to one client, on the thread of the loop that owns it.

// Interprets what is left of the client's last block, or else receives one block (the socket is
// non-blocking) and interprets it, then hands the replies to the socket in one send; what the
// socket does not take stays in the client's output. kClose when the connection should close
// now (the peer closed or failed, or "0" was read and everything is sent); after "0" or the end
// of input with output still pending, the client is marked closing and kKeep is returned.
ClientAction HandleClientData(Client* client, const RequestContext& context);

// Goes on with a parked client's request once an answer arrived: when it is answered, interprets
// the rest of its input and sends the replies as HandleClientData does; else it stays parked.
ClientAction ResumeClient(Client* client, const RequestContext& context);

// Hands the pending output to the socket in one send: true when all or part was taken or the
// socket had no room, false when the connection has failed.
bool FlushClientOutput(Client* client);

}  // namespace kanadamari

#pragma once

#include <cstddef>

struct Client;

// The SKK server protocol, one client at a time, on the server thread.

constexpr std::size_t kReceiveBlockSize = 512;
// While more than this waits for a client, the server does not read from it.
constexpr std::size_t kOutputLimit = 1024 * 1024;

// The reply to "2": 36 bytes, ending in a space.
extern const char kVersionReply[];
constexpr std::size_t kVersionReplyLength = 36;

// Receives one block (the socket is non-blocking) and answers every complete request in it; a
// reading that has not ended is kept in the client and continued by the next call. The replies
// of the block go to the socket in one send; what it does not take stays in the client's output.
// Returns 0 to keep the connection, 1 to close it now, 2 to stop the server ("K" from a loopback
// peer). After "0" or the end of input with output still pending, the client is marked closing
// and 0 is returned.
int HandleClientData(Client* client);

// Interprets one received block, appending the replies to the client's output. Returns 0 to go
// on, 1 after "0", 2 after "K" from a loopback peer.
int HandleClientBlock(Client* client, const char* block, std::size_t size);

// Hands the pending output to the socket in one send. Returns 0 (all or part taken, or the
// socket has no room), -1 when the connection has failed.
int FlushClientOutput(Client* client);

// Whether the connection loop should read from the client now.
bool ClientWantsInput(const Client& client);

// Test counter of send calls made for client replies.
long ClientSendCalls();
void ResetClientSendCalls();

#pragma once

#include <cstddef>
#include <cstdint>

#include "dict/lookup.h"

namespace kanadamari {

// The limits of one client and of a server's clients, and the one decision they feed: what the
// loop may do with a client next (ClientTurnFor). The protocol step and the client's I/O
// (server/protocol.cpp, server/client_io.cpp) and the connection loop (server/connection_loop.cpp)
// act on the decision; none of them compares a limit itself.

// Bytes received and interpreted at a time: one recv into the client's record.
constexpr std::size_t kReceiveBlockSize = 512;

// The longest key a client may send, its reading and space included, is kMaxKeyLength
// (dict/lookup.h, 1024 bytes), the dictionaries' own limit; a key may span blocks. A longer one
// is answered "4" as soon as that is known and its bytes are skipped, so it never grows the
// client's record.

// While this much output waits for a client, its next commands wait too, so a client that never
// reads holds a small buffer. The client is paused, not closed: no reply is cut, one reply may
// take the buffer beyond the limit, and the loop goes on once the socket has taken enough.
constexpr std::size_t kOutputLimit = 32 * 1024;
// A drained output buffer larger than this is released, so one burst does not pin memory per
// client. At least twice the limit: a client kept at the limit (the limit plus one short reply,
// in a buffer that doubles) keeps its buffer from one drain to the next.
constexpr std::size_t kKeptOutputCapacity = 64 * 1024;
static_assert(kKeptOutputCapacity >= 2 * kOutputLimit);

// The clients one server serves at once, over all its loops.
constexpr int kMaxClients = 256;
// The most connections one peer address other than loopback may hold at once, so that one host
// cannot take the whole client table. Loopback peers are this machine's own users and clients.
constexpr int kMaxConnectionsPerPeer = 32;
static_assert(kMaxConnectionsPerPeer < kMaxClients);
// The most loops (threads) one server runs.
constexpr int kMaxLoops = 16;

// What a client's state lets the loop do with it next.
enum class ClientTurn {
  kReceive,    // nothing is left to interpret: receive its next block when the socket is readable
  kInterpret,  // the rest of its last block waits to be interpreted
  kHold,       // nothing now: it is closing, waits for a remote answer, or its output is at
               // kOutputLimit (it goes on when the socket has taken enough)
};

// The decision, from the client's facts: whether it is closing, parked on a remote request, has
// unread input, and how much output waits.
constexpr ClientTurn ClientTurnFor(bool closing, bool parked, bool unreadInput,
                                   std::size_t pendingOutput) {
  if (closing || parked || pendingOutput >= kOutputLimit) return ClientTurn::kHold;
  return unreadInput ? ClientTurn::kInterpret : ClientTurn::kReceive;
}

}  // namespace kanadamari

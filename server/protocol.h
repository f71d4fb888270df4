#pragma once

#include <cstddef>

#include "common/text_converter.h"
#include "dict/dictionary_store.h"
#include "dict/remote_desk.h"
#include "server/client.h"
#include "server/host_reply.h"
#include "server/peer_owner.h"
#include "server/query_stats.h"

namespace kanadamari {

// The SKK server protocol as a pure step: received bytes in, replies appended to the client's
// output, an action out. Receiving and sending are the connection loop's.

// The reply to "2": 36 bytes, ending in a space.
extern const char kVersionReply[];
constexpr std::size_t kVersionReplyLength = 36;

enum class ClientAction {
  kKeep,        // go on serving the connection
  kClose,       // "0" was read: close once the replies are sent
  kStopServer,  // "K" from a loopback peer that the stop check allows: stop every loop
};

// What requests read besides the client: the host reply of "3" and the loop's counters.
struct RequestContext {
  const HostReply* host = nullptr;
  QueryCounters* counters = nullptr;
  // Converts readings and replies between the client's and a dictionary's encoding; owned by the
  // loop. Without one, a dictionary in another encoding than the client's answers nothing.
  TextConverter* converter = nullptr;
  // The dictionary list this loop answers from; without a store every reading is a miss.
  StoreReader store;
  // Where this loop asks remote sources; without one they answer nothing.
  RemoteDesk* desk = nullptr;
  // Asked when a loopback peer sends "K"; the request is ignored when it says no. Without one,
  // every loopback peer may stop the server.
  StopCheck stopCheck = nullptr;
};

// Interprets the client's unread input, the rest of one received block, and appends the replies
// to its output. A reading that has not ended is kept in the client and continued with the next
// block; one longer than the key limit is answered "4\n" as soon as that is known, and its bytes
// up to and including its space are skipped. A request that waits for a remote source parks the
// client (client->wait): interpreting stops there until ResumeParkedRequest answers it. Stops
// before a command once NextTurn says to hold (kOutputLimit or more output waits), leaving the
// rest unread; after "0" or "K" the rest of the block is dropped. Each request answered counts in
// client->answered.
ClientAction InterpretInput(Client* client, const RequestContext& context);

// A request that waited for remote answers goes on (server/remote_reply.h): true when it is
// answered now (counted in client->answered), false while it still waits. True for a client
// that was not parked.
bool ResumeParkedRequest(Client* client, const RequestContext& context);

// Makes `block` (at most kReceiveBlockSize bytes) the client's unread input and interprets it.
// The client must have no unread input.
ClientAction HandleClientBlock(Client* client, const char* block, std::size_t size,
                               const RequestContext& context);

}  // namespace kanadamari

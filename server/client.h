#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/text_converter.h"
#include "common/text_encoding.h"
#include "common/unique_fd.h"
#include "server/client_limits.h"
#include "server/key_gathering.h"
#include "server/output_buffer.h"
#include "server/peer_address.h"
#include "server/remote_wait.h"

namespace kanadamari {

// One connected client: its socket, the received block it is interpreting, the request it is in
// the middle of, and the replies the socket has not taken yet. A plain record.
struct Client {
  UniqueFd socket;
  bool loopbackPeer = false;  // only a loopback peer may stop the server
  bool peerCounted = false;   // `peer` holds one of the server's per-address counts for it
  PeerKey peer;
  // Requests answered so far (counted by the protocol step), and when the last one was, by the
  // server's clock (its connection counts as one): a full table closes the one idle longest.
  uint32_t answered = 0;
  int64_t lastAnsweredNs = 0;
  bool makeRoom = false;  // handed over to a loop to take the place of its longest idle client
  bool closing = false;   // "0" or the end of input was seen; closed once output is sent
  // What the client speaks: replies are converted to it. Follows the client's readings.
  TextEncoding encoding = TextEncoding::kEuc;
  // The rest of the last received block, left while the client had too much output waiting.
  std::size_t inputStart = 0;
  std::size_t inputEnd = 0;
  char input[kReceiveBlockSize];
  KeyGathering key;
  OutputBuffer output;
  // The request waiting for remote answers, or nullptr. While it waits the client is parked: its
  // key stays as gathered, and nothing more of its input is read or interpreted, so its replies
  // stay in order; the loop resumes it when an answer arrives or times out.
  std::unique_ptr<RemoteWait> wait;
  // For the loop's placement and order of serving: when it last sent something to be read
  // (CLOCK_MONOTONIC; 0 before that), and the loop's window it was last counted active in.
  int64_t lastRequestNs = 0;
  uint64_t activeWindow = 0;
};

// What answering a request needs of its client's speech: the encoding replies go out in, and the
// loop's converter (nullptr: only dictionaries in that encoding answer).
struct ClientSpeech {
  TextEncoding encoding = TextEncoding::kEuc;
  TextConverter* converter = nullptr;
};

inline bool HasUnreadInput(const Client& client) {
  return client.inputStart < client.inputEnd;
}

// What the loop may do with the client next (server/client_limits.h decides).
inline ClientTurn NextTurn(const Client& client) {
  return ClientTurnFor(client.closing, client.wait != nullptr, HasUnreadInput(client),
                       PendingBytes(client.output));
}

}  // namespace kanadamari

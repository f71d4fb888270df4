#pragma once

#include <cstddef>

#include "common/unique_fd.h"
#include "server/key_gathering.h"
#include "server/output_buffer.h"

// The receive block of the protocol: bytes are received and interpreted up to this many at a time.
constexpr std::size_t kReceiveBlockSize = 512;

// One connected client: its socket, the received block it is interpreting, the request it is in
// the middle of, and the replies the socket has not taken yet. A plain record.
struct Client {
  UniqueFd socket;
  bool loopbackPeer = false;  // only a loopback peer may stop the server
  bool closing = false;       // "0" or the end of input was seen; closed once output is sent
  // The rest of the last received block, left while the client had too much output waiting.
  std::size_t inputStart = 0;
  std::size_t inputEnd = 0;
  char input[kReceiveBlockSize];
  KeyGathering key;
  OutputBuffer output;
};

inline bool HasUnreadInput(const Client& client) {
  return client.inputStart < client.inputEnd;
}

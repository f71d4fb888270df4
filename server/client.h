#pragma once

#include "common/unique_fd.h"
#include "server/key_gathering.h"
#include "server/output_buffer.h"

// One connected client: its socket, the request it is in the middle of, and the replies the
// socket has not taken yet. A plain record, moved within the client table.
struct Client {
  UniqueFd socket;
  bool loopbackPeer = false;  // only a loopback peer may stop the server
  bool closing = false;       // "0" or the end of input was seen; closed once output is sent
  KeyGathering key;
  OutputBuffer output;
};

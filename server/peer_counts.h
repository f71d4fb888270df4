#pragma once

#include <mutex>

#include "server/client_limits.h"
#include "server/peer_address.h"

namespace kanadamari {

// Connections held per peer address, over every loop of one server. Safe for concurrent use.
class PeerCounts {
 public:
  // Counts one more connection of `peer` and returns true, or returns false (counting nothing)
  // when it already holds kMaxConnectionsPerPeer.
  bool Admit(const PeerKey& peer);
  // Counts one connection of `peer` less; one admitted before.
  void Release(const PeerKey& peer);

  // As many as a server has clients: one each at most.
  static constexpr int kEntries = kMaxClients;

 private:
  struct Entry {
    PeerKey peer;
    int held = 0;  // 0: a free entry
  };
  Entry* Find(const PeerKey& peer);

  // A leaf lock: nothing is taken while it is held. It may be taken inside a loop's handedLock_.
  std::mutex lock_;
  Entry entries_[kEntries];  // guarded by lock_
};

}  // namespace kanadamari

#pragma once

#include <mutex>

#include "server/peer_address.h"

// The most connections one peer address other than loopback may hold at once, so that one host
// cannot take the whole client table. Loopback peers are this machine's own users and clients.
constexpr int kMaxConnectionsPerPeer = 32;

// Connections held per peer address, over every loop of one server. Safe for concurrent use; its
// lock is taken alone (never while another is held by the caller's code here).
class PeerCounts {
 public:
  // Counts one more connection of `peer` and returns true, or returns false (counting nothing)
  // when it already holds kMaxConnectionsPerPeer.
  bool Admit(const PeerKey& peer);
  // Counts one connection of `peer` less; one admitted before.
  void Release(const PeerKey& peer);

  // As many as a server has clients (kMaxClients, server/connection_loop.h): one each at most.
  static constexpr int kEntries = 256;

 private:
  struct Entry {
    PeerKey peer;
    int held = 0;  // 0: a free entry
  };
  Entry* Find(const PeerKey& peer);

  std::mutex lock_;
  Entry entries_[kEntries];
};

#include "server/peer_counts.h"

namespace kanadamari {

PeerCounts::Entry* PeerCounts::Find(const PeerKey& peer) {
  for (Entry& entry : entries_) {
    if (entry.held > 0 && entry.peer == peer) return &entry;
  }
  return nullptr;
}

bool PeerCounts::Admit(const PeerKey& peer) {
  std::lock_guard<std::mutex> guard(lock_);
  Entry* entry = Find(peer);
  if (entry == nullptr) {
    for (Entry& free : entries_) {
      if (free.held == 0) {
        free.peer = peer;
        entry = &free;
        break;
      }
    }
  }
  // Every entry taken: as many addresses as the table holds clients, the table is full anyway.
  if (entry == nullptr || entry->held >= kMaxConnectionsPerPeer) return false;
  ++entry->held;
  return true;
}

void PeerCounts::Release(const PeerKey& peer) {
  std::lock_guard<std::mutex> guard(lock_);
  Entry* entry = Find(peer);
  if (entry != nullptr) --entry->held;
}

}  // namespace kanadamari

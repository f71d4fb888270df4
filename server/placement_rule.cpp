#include "server/placement_rule.h"

#include <initializer_list>

namespace kanadamari {

namespace {

// Whether loop `a` has fewer clients queueing than loop `b`: fewer active clients, then fewer
// clients; the first of equals.
bool Fewer(const LoopLoad& a, const LoopLoad& b) {
  if (a.activeClients != b.activeClients) return a.activeClients < b.activeClients;
  return a.clients < b.clients;
}

// The clients loop `self` moves to `target` so that both end with about as many active ones:
// none unless that takes at least one, since moving one of two would only move the queue.
int ToEvenOut(const LoopLoad& self, const LoopLoad& target) {
  int surplus = self.activeClients - target.activeClients;
  return surplus >= 2 ? surplus / 2 : 0;
}

}  // namespace

int PlaceConnection(const LoopLoad loads[], int count) {
  int fewest = 0;
  for (int i = 0; i < count; ++i) {
    if (!loads[i].busy) return i;
    if (Fewer(loads[i], loads[fewest])) fewest = i;
  }
  return fewest;
}

Shedding PlanShedding(const LoopLoad loads[], int count, int self) {
  Shedding plan;
  if (!loads[self].busy) return plan;
  // Of the other loops, the one with the fewest clients of those that are not busy, and the one
  // with the fewest of all; the first of the two that takes at least one client is the target.
  int spare = -1;
  int fewest = -1;
  for (int i = 0; i < count; ++i) {
    if (i == self) continue;
    if (!loads[i].busy && (spare < 0 || Fewer(loads[i], loads[spare]))) spare = i;
    if (fewest < 0 || Fewer(loads[i], loads[fewest])) fewest = i;
  }
  for (int candidate : {spare, fewest}) {
    if (candidate < 0) continue;
    int clients = ToEvenOut(loads[self], loads[candidate]);
    if (clients > 0) return Shedding{candidate, clients};
  }
  return plan;
}

}  // namespace kanadamari

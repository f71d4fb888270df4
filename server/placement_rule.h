#pragma once

namespace kanadamari {

// Which connection loop a client is served by: a pure rule over the loads the loops published,
// so that it can be reasoned about (and tested) apart from the threads that apply it.
//
// A loop is busy when its thread spent at least half of its last measuring window on its CPU,
// serving rather than waiting (server/loop_busyness.h). A request that reaches a busy loop more
// often than not finds it answering another client and queues behind it, while another loop with
// fewer clients would answer it at once. A loop that is not busy answers its few clients from one
// thread's wake-ups, which is cheaper than several threads each waking for one of them.
//
// - A new connection goes to the first loop that is not busy, so that a light load (a few
//   people typing) stays on one loop. When every loop is busy, it goes to the one with the
//   fewest active clients, where it queues least.
// - A busy loop hands active clients to the loop with the fewest of them, one that is not busy
//   first, until the two have about as many. Loops that are all busy even out their active
//   clients the same way, so that where the clients end up does not depend on when each
//   connected.

// What one loop published about its last window, and its clients now.
struct LoopLoad {
  bool busy = false;
  int activeClients = 0;  // clients that sent requests in the window
  int clients = 0;        // every client, those being handed to the loop included
};

// The index of the loop a new connection goes to, of `count` (at least one).
int PlaceConnection(const LoopLoad loads[], int count);

// What a loop hands over after a window: `clients` of its active clients to loop `target`.
struct Shedding {
  int target = -1;  // -1: nothing moves
  int clients = 0;
};

// What loop `self` of `count` hands over, by the rule above.
Shedding PlanShedding(const LoopLoad loads[], int count, int self);

}  // namespace kanadamari

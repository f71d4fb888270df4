#pragma once

#include <atomic>
#include <cstdint>

// Whether a connection loop is saturated, measured over windows and published to the other
// loops of its server.
//
// Loops are filled one after the other rather than side by side. On a loopback connection much
// of a reply's cost is the sleep and wake-up of the thread that answers it, and a loop that
// always finds several clients ready never sleeps: eight busy clients on one loop are answered
// faster, and for less CPU, than two on each of four loops that sleep between requests. A loop
// takes new connections until it is saturated, and a saturated loop hands part of its clients
// to one that is not.
//
// A loop is saturated when, over a window, it spent nearly all its time serving and its waits
// found many clients ready at once: those clients queue behind each other, so another loop
// answers them sooner than this one can. A loop that serves all the time for a few clients is
// not: they would only sleep and wake on two loops instead of one.

// The length of one measuring window.
constexpr int64_t kBusyWindowNs = 10'000'000;
// The share of a window (per mille) that a saturated loop spends serving rather than waiting.
constexpr int kSaturatedPermille = 900;
// The clients a saturated loop finds ready per wait, on average over the window. Fewer loops
// that each answer many clients per wake-up do more with the same CPUs than many loops that
// each answer a few: 64 busy connections run best on about four loops of sixteen.
constexpr int kSaturatedReadyClients = 12;

// What one loop did over one window.
struct BusyWindow {
  int64_t lengthNs = 0;
  int64_t waitedNs = 0;  // in its waits for readiness
  int64_t waits = 0;
  int64_t readyClients = 0;  // summed over the waits
};

bool WindowSaturated(const BusyWindow& window);

class LoopBusyness {
 public:
  // The loop's thread, after each wait for readiness: the wait ran from `beforeNs` to `afterNs`
  // (CLOCK_MONOTONIC) and found `readyClients` clients ready. True when it closed a window in
  // which the loop was saturated.
  bool NoteWait(int64_t beforeNs, int64_t afterNs, int readyClients);

  // Any thread: whether the loop's last window was saturated. A saturated loop closes a window
  // at every wait past its length, so a window that ended more than two lengths before `nowNs`
  // belongs to a loop that has been waiting since: it is not.
  bool Saturated(int64_t nowNs) const;

  // Publishes the state of a window that ended at `atNs`.
  void Publish(bool saturated, int64_t atNs);

 private:
  int64_t windowStartNs_ = 0;  // the loop's thread only
  BusyWindow window_;          // the loop's thread only
  // The last window's end in milliseconds, shifted over whether it was saturated: one word,
  // read whole.
  std::atomic<uint64_t> published_{0};
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs();

// How many clients a loop with `mine` of them gives one with `theirs`, so that both end with
// about as many.
int ClientsToShed(int mine, int theirs);

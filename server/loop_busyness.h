#pragma once

#include <atomic>
#include <cstdint>

#include "server/placement_rule.h"

namespace kanadamari {

// How busy a connection loop is, measured over windows and published to the other loops of its
// server for the placement rule (server/placement_rule.h).

// The length of one measuring window.
constexpr int64_t kBusyWindowNs = 10'000'000;
// The share of a window (per mille) that a busy loop's thread spends on its CPU, serving, rather
// than waiting. CPU time rather than time between waits, so that a loop whose CPU another
// process shares is not taken for one with more work than it has.
constexpr int kBusyPermille = 500;

// What one loop did over one window.
struct BusyWindow {
  int64_t lengthNs = 0;
  int64_t cpuNs = 0;  // the loop thread's CPU time
  int activeClients = 0;
};

bool WindowBusy(const BusyWindow& window);

class LoopBusyness {
 public:
  // The loop's thread, after each wait for readiness, at `nowNs` (CLOCK_MONOTONIC): whether the
  // window is over. The first call starts the first window.
  bool WindowOver(int64_t nowNs);
  // The loop's thread: closes the window at `nowNs`, when the thread's CPU clock read
  // `threadCpuNs`, and publishes it.
  void CloseWindow(int64_t nowNs, int64_t threadCpuNs);

  // The loop's thread: the number of the window now measured, one more than the last (the
  // first is 1), and counting one more client active in it. A loop counts each client once per
  // window by keeping the number it was last counted under.
  uint64_t Window() const { return windowNumber_; }
  void NoteActiveClient() { ++window_.activeClients; }

  // Any thread: the load of the last window, the clients left at 0. A loop closes a window at
  // its first wait past the length, so a window that ended more than two lengths before `nowNs`
  // belongs to a loop that has been waiting since: it is idle.
  LoopLoad Published(int64_t nowNs) const;

  // Publishes the load of a window that ended at `atNs`; tests publish loads of their own.
  void Publish(const LoopLoad& load, int64_t atNs);

 private:
  int64_t windowStartNs_ = 0;      // the loop's thread only
  int64_t windowStartCpuNs_ = -1;  // the loop's thread only; -1 until a window has closed
  BusyWindow window_;              // the loop's thread only
  uint64_t windowNumber_ = 1;      // the loop's thread only
  // The last window's end in milliseconds, its active clients and whether it was busy, packed
  // into one word that is read whole.
  std::atomic<uint64_t> published_{0};
};

}  // namespace kanadamari

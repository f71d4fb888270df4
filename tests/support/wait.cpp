/*
 * Polls a condition against a deadline on the steady clock.
 */
#include "tests/support/wait.h"

#include <chrono>
#include <thread>

namespace kanadamari {

bool Eventually(const std::function<bool()>& done, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    // One last check, for a condition that came true during the final sleep.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kanadamari

#pragma once

#include <functional>

namespace kanadamari {

// Polls `done` every few milliseconds for up to `timeoutMs`; true as soon as it holds. For what a
// test is not told of (another thread's or process's progress); a test never waits unbounded.
bool Eventually(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace kanadamari

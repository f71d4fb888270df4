#pragma once

#include "common/unique_fd.h"

namespace kanadamari {

// A wake-up channel between threads: an eventfd that becomes readable once woken and stays
// readable until drained, so every poller watching it sees the wake-up.

// Returns a non-blocking, close-on-exec channel, or an invalid one with errno set.
UniqueFd OpenWakeChannel();

// Makes the channel readable. Safe from any thread; never blocks.
void WakeChannel(int channel);

// Makes the channel unreadable again until the next wake-up.
void DrainWakeChannel(int channel);

}  // namespace kanadamari

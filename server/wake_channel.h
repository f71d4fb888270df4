#pragma once

#include "common/unique_fd.h"

// The internal stop channel of the server thread: an eventfd that becomes readable once woken.

// Returns a non-blocking, close-on-exec channel, or an invalid one with errno set.
UniqueFd OpenWakeChannel();

// Makes the channel readable. Safe from any thread.
void WakeChannel(int channel);

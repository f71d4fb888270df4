/*
 * Wakes threads through an eventfd counter: each wake adds one, a single read clears all.
 */
#include "common/wake_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kanadamari {

UniqueFd OpenWakeChannel() {
  return UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void WakeChannel(int channel) {
  uint64_t one = 1;
  while (write(channel, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void DrainWakeChannel(int channel) {
  uint64_t count = 0;
  // With nothing pending the read fails with EAGAIN, which ends the loop.
  while (read(channel, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace kanadamari

#pragma once

#include <string>

#include "common/unique_fd.h"

// The per-user single-instance lock: an exclusive flock on a lock file. The kernel releases it
// when the process ends, however it ends.

// $XDG_RUNTIME_DIR/kanadamari.lock, else /tmp/kanadamari-<uid>.lock.
std::string InstanceLockPath();

enum class InstanceLockResult {
  kAcquired,       // *held owns the locked file; keep it open for the process's life
  kHeldElsewhere,  // another process holds the lock
  kFailed,         // the file cannot be opened or locked; errno says why
};

// Opens (creating it 0600) and locks `path` without blocking. Refuses, with kFailed and EPERM,
// a file that is a symbolic link, not a regular file, or owned by another user, since the /tmp
// fallback is shared by every user of the machine.
InstanceLockResult AcquireInstanceLock(const std::string& path, UniqueFd* held);

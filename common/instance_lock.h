#pragma once

#include <string>

#include "common/unique_fd.h"
#include "common/user_dirs.h"

namespace kanadamari {

// The per-user single-instance lock: an exclusive flock on a lock file. The kernel releases it
// when the process ends, however it ends.

// Where the lock lives, so that no other user can take it first: $XDG_RUNTIME_DIR/kanadamari.lock;
// without that variable <runUserRoot>/<uid>/kanadamari.lock when that directory is the user's own
// (not a link); else kanadamari.lock in <stateHome>/kanadamari, made a private directory (see
// PreparePrivateDirectory). Empty, with errno set, when none of them can be used.
std::string InstanceLockPath(const UserDirs& dirs, const std::string& runUserRoot = "/run/user");

enum class InstanceLockResult {
  kAcquired,       // *held owns the locked file; keep it open for the process's life
  kHeldElsewhere,  // another process holds the lock
  kFailed,         // the file cannot be opened or locked; errno says why
};

// Opens (creating it 0600) and locks `path` without blocking. Refuses, with kFailed and EPERM,
// a file that is a symbolic link, not a regular file, or owned by another user.
InstanceLockResult AcquireInstanceLock(const std::string& path, UniqueFd* held);

}  // namespace kanadamari

/*
 * Chooses a path for the lock file and takes an exclusive flock on it without waiting.
 * InstanceLockPath tries the runtime directory, then the user's directory under runUserRoot, then
 * the state directory; an empty path means failure. The lock lasts while the descriptor moved into
 * *held stays open, so the caller must keep it.
 */
#include "common/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kanadamari {

namespace {

constexpr char kLockName[] = "/kanadamari.lock";

bool IsOwnDirectory(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a link to the user's directory does not count.
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::getuid();
}

}  // namespace

std::string InstanceLockPath(const UserDirs& dirs, const std::string& runUserRoot) {
  if (!dirs.runtimeDir.empty()) return dirs.runtimeDir + kLockName;
  std::string runUser = runUserRoot + "/" + std::to_string(::getuid());
  if (IsOwnDirectory(runUser)) return runUser + kLockName;
  if (dirs.stateHome.empty()) {
    errno = ENOENT;
    return std::string();
  }
  std::string own = dirs.stateHome + "/kanadamari";
  if (!PreparePrivateDirectory(own)) return std::string();
  return own + kLockName;
}

InstanceLockResult AcquireInstanceLock(const std::string& path, UniqueFd* held) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    // O_NOFOLLOW makes a link fail with ELOOP; it is reported with the same EPERM as another
    // user's file below.
    if (errno == ELOOP) errno = EPERM;
    return InstanceLockResult::kFailed;
  }
  struct stat status;
  // The open descriptor is checked, not the path, so the file tested is the one that gets locked.
  if (::fstat(fd.Get(), &status) != 0) return InstanceLockResult::kFailed;
  if (!S_ISREG(status.st_mode) || status.st_uid != ::getuid()) {
    errno = EPERM;
    return InstanceLockResult::kFailed;
  }
  while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return InstanceLockResult::kHeldElsewhere;
    return InstanceLockResult::kFailed;
  }
  *held = std::move(fd);
  return InstanceLockResult::kAcquired;
}

}  // namespace kanadamari

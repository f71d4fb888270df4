#include "common/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

std::string InstanceLockPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/kanadamari.lock";
  return "/tmp/kanadamari-" + std::to_string(::getuid()) + ".lock";
}

InstanceLockResult AcquireInstanceLock(const std::string& path, UniqueFd* held) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) {
    if (errno == ELOOP) errno = EPERM;
    return InstanceLockResult::kFailed;
  }
  struct stat status;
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

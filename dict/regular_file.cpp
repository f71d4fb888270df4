/*
 * Opens first and checks the type through the descriptor, so the file tested is the very one
 * returned.
 */
#include "dict/regular_file.h"

#include <fcntl.h>

#include <cerrno>

UniqueFd OpenRegularFile(const std::string& path, struct stat* status, int extraFlags) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags));
  if (!fd.Valid()) return fd;
  if (::fstat(fd.Get(), status) != 0) return UniqueFd();
  if (!S_ISREG(status->st_mode)) {
    errno = S_ISDIR(status->st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  // Only the open needed O_NONBLOCK; the caller gets a descriptor with it cleared.
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

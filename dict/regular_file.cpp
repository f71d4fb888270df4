#include "dict/regular_file.h"

#include <fcntl.h>

UniqueFd OpenRegularFile(const std::string& path, struct stat* status) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) return fd;
  if (::fstat(fd.Get(), status) != 0 || !S_ISREG(status->st_mode)) return UniqueFd();
  int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return UniqueFd();
  return fd;
}

/*
 * Converts file times and replaces files by way of a temporary one. WriteFileAtomically settles
 * the destination, fills a temporary file beside it, and renames that over the destination only
 * after mode, data, fsync and close have succeeded. When one of these steps fails, the temporary
 * file is unlinked and the errno of the failing step is kept.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "common/unique_fd.h"

namespace kanadamari {

uint64_t ModifiedTime(const struct stat& status) {
  constexpr uint64_t kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970
  // For 1.5 s after the start of 1970 the result is 11644473601 * 10000000 + 5000000 =
  // 116444736015000000.
  uint64_t seconds = static_cast<uint64_t>(status.st_mtim.tv_sec) + kEpochDifference;
  return seconds * 10000000ULL + static_cast<uint64_t>(status.st_mtim.tv_nsec) / 100;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// The file a write to `target` should replace: the destination of a symbolic link, or the
// target itself when it is not a link or does not exist yet.
std::string ResolveDestination(const std::string& target) {
  std::string path = target;
  for (int depth = 0; depth < 40; ++depth) {
    std::vector<char> link(PATH_MAX + 1);
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size() - 1);
    // readlink fails on a regular file and on a missing one, which ends the chain; the limit of 40
    // steps ends a cycle of links.
    if (n < 0) return path;
    std::string dest(link.data(), static_cast<std::size_t>(n));
    if (dest.empty() || dest[0] != '/') {
      std::size_t slash = path.rfind('/');
      // A relative link counts from its own directory: /a/b pointing to c gives /a/c.
      dest = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + dest;
    }
    path = dest;
  }
  return path;
}

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

bool WriteFileAtomically(const std::string& target, const void* data, std::size_t size,
                         LinkAtTarget links) {
  std::string destination = links == LinkAtTarget::kFollow ? ResolveDestination(target) : target;
  std::size_t slash = destination.rfind('/');
  std::string directory = slash == std::string::npos ? "." : destination.substr(0, slash + 1);
  // Staying in the same directory keeps the rename within one filesystem, which it needs. A bare
  // name gives ./.kanadamari-XXXXXX.
  std::string pattern = directory + (slash == std::string::npos ? "/" : "") + ".kanadamari-XXXXXX";
  std::vector<char> temporary(pattern.begin(), pattern.end());
  temporary.push_back('\0');

  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.Valid()) return false;
  // lstat: a link being replaced lends no permission bits of its destination.
  struct stat old;
  mode_t mode = ::lstat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                    ? (old.st_mode & 07777)
                    : (0666 & ~CurrentUmask());
  // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly. fsync comes
  // before the rename so that the name does not move to data still waiting to be written.
  if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), data, size) || ::fsync(fd.Get()) != 0) {
    int saved = errno;
    ::unlink(temporary.data());
    errno = saved;
    return false;
  }
  // Release gives up ownership first, so the descriptor is closed once and the result of close can
  // be checked.
  if (::close(fd.Release()) != 0 || ::rename(temporary.data(), destination.c_str()) != 0) {
    int saved = errno;
    ::unlink(temporary.data());
    errno = saved;
    return false;
  }
  return true;
}

}  // namespace kanadamari

/*
 * Opens regular files for reading and reports their identity and times. Open checks the type on
 * the descriptor it already holds, so the checked file is the one later read. ReadAt and Stat then
 * work on that descriptor, whatever happens to the path, while StatPath looks the path up afresh.
 * Both kinds of status go through StatusOf, so they can be compared field by field.
 */
#include "common/read_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_util.h"

namespace kanadamari {

namespace {

FileStatus StatusOf(const struct stat& status) {
  return FileStatus{static_cast<uint64_t>(status.st_dev),
                    static_cast<uint64_t>(status.st_ino),
                    static_cast<uint64_t>(status.st_size),
                    ModifiedTime(status),
                    static_cast<uint64_t>(status.st_ctim.tv_sec) * 1000000000u +
                        static_cast<uint64_t>(status.st_ctim.tv_nsec),
                    static_cast<uint32_t>(status.st_uid)};
}

}  // namespace

bool StatPath(const std::string& path, FileStatus* status) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *status = StatusOf(st);
  return true;
}

ReadOnlyFile ReadOnlyFile::Open(const std::string& path, FileStatus* atOpen, FinalLink link) {
  // O_NONBLOCK keeps the open itself from waiting for a FIFO's writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == FinalLink::kRefuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.Valid()) return ReadOnlyFile();
  struct stat status;
  if (::fstat(fd.Get(), &status) != 0) return ReadOnlyFile();
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return ReadOnlyFile();
  }
  // Non-blocking mode was needed for the open alone; the other status flags are kept.
  int now = ::fcntl(fd.Get(), F_GETFL);
  if (now < 0 || ::fcntl(fd.Get(), F_SETFL, now & ~O_NONBLOCK) != 0) return ReadOnlyFile();
  if (atOpen != nullptr) *atOpen = StatusOf(status);
  return ReadOnlyFile(std::move(fd));
}

long ReadOnlyFile::ReadAt(void* buffer, std::size_t size, uint64_t offset) const {
  std::size_t done = 0;
  char* bytes = static_cast<char*>(buffer);
  while (done < size) {
    // pread leaves the file position alone. Asked for 100 bytes at offset 50 of a 120-byte file,
    // it gives 70, then 0, and 70 is returned.
    ssize_t n = ::pread(fd_.Get(), bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // The error is reported even when earlier rounds already filled part of the buffer.
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

bool ReadOnlyFile::Stat(FileStatus* status) const {
  struct stat st;
  if (::fstat(fd_.Get(), &st) != 0) return false;
  *status = StatusOf(st);
  return true;
}

void ReadOnlyFile::AdviseRandomAccess() const {
  ::posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_RANDOM);
}

}  // namespace kanadamari

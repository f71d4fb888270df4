#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/unique_fd.h"

namespace kanadamari {

// What fstat says of an open file that the program uses.
struct FileStatus {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint64_t modifiedTime = 0;  // last modification, in ModifiedTime's ticks (common/file_util.h)
  // Last status change (st_ctim) in nanoseconds: a copy, a restore or an edit that keeps the
  // size and last-write time still moves it.
  uint64_t changeTime = 0;
  uint32_t owner = 0;  // the owning user's id
};

// What stat says now of the file `path` names (through links). False with errno set when there
// is none or it cannot be reached.
bool StatPath(const std::string& path, FileStatus* status);

// Whether opening a path whose last component is a symbolic link follows it.
enum class FinalLink {
  kFollow,
  kRefuse,  // the open fails (ELOOP) rather than read what a link points at
};

// A regular file opened for reading. Every read names its offset, so the object keeps no file
// position: ReadAt and Stat may be called from several threads at once; opening, moving
// and Close take one thread, with no read running. Move-only; closes the file when destroyed.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;  // not open

  // Opens `path` when it is a regular file. The open itself never waits (a FIFO without a writer,
  // a device), and anything but a regular file is refused. Returns a file that is not Valid() on
  // failure, with errno set: the open's error, EISDIR for a directory, EINVAL for another kind of
  // file. With `atOpen`, it receives the status taken at the open.
  static ReadOnlyFile Open(const std::string& path, FileStatus* atOpen = nullptr,
                           FinalLink link = FinalLink::kFollow);

  bool Valid() const { return fd_.Valid(); }

  // Reads up to `size` bytes at `offset`, retrying after EINTR and short reads until `size` bytes
  // or the end of the file. Returns the number of bytes read, or -1 on error.
  long ReadAt(void* buffer, std::size_t size, uint64_t offset) const;

  // The file's current size and last-write time. False with errno set when fstat fails.
  bool Stat(FileStatus* status) const;

  // Tells the kernel that reads jump about the file, so it reads ahead little.
  void AdviseRandomAccess() const;

  void Close() { fd_.Reset(); }

 private:
  explicit ReadOnlyFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kanadamari

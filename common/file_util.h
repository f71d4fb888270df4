#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kanadamari {

// A file's last modification time (st_mtim) in 100-nanosecond ticks since 1601-01-01 UTC: the
// unit and epoch the index file records (dict/internal/index_file.h).
uint64_t ModifiedTime(const struct stat& status);

// Writes all bytes, retrying after EINTR and short writes. False with errno set on error.
bool WriteAll(int fd, const void* data, std::size_t size);

// What an atomic write does when its target is a symbolic link.
enum class LinkAtTarget {
  kFollow,   // the link's destination is replaced and the link stays (the settings file)
  kReplace,  // the link itself is replaced by a regular file; its destination is never touched
};

// Replaces `target` with `size` bytes of `data` atomically: a temporary file from mkstemp in the
// directory of the file being replaced is written, fsynced and renamed over it. An existing
// regular file's permission bits are kept; a new file, or one replacing a link, gets 0666 less
// the umask. Returns true on success; false with errno set, in which case the old file is
// untouched and no temporary file is left.
bool WriteFileAtomically(const std::string& target, const void* data, std::size_t size,
                         LinkAtTarget links = LinkAtTarget::kFollow);

}  // namespace kanadamari

#pragma once

#include <sys/stat.h>

#include <string>

#include "common/unique_fd.h"

// Opens `path` for reading when it is a regular file, without ever blocking on a FIFO or device.
// Fills *status. Returns an invalid UniqueFd when the file is missing, unreadable or not regular
// (errno then says why; EINVAL for a file that is not regular, EISDIR for a directory).
// `extraFlags` are added to the open (O_NOFOLLOW).
UniqueFd OpenRegularFile(const std::string& path, struct stat* status, int extraFlags = 0);

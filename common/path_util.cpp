/*
 * Answers path questions from system calls and plain string work, with no shared state.
 * ResolvedPath starts from AbsolutePath and walks its parts left to right, resolving links before
 * a later ".." is applied.
 */
#include "common/path_util.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace kanadamari {

PathState WhatIsAt(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) return PathState::kPresent;
  return errno == ENOENT ? PathState::kMissing : PathState::kUnknown;
}

bool IsRegularFile(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  // Given no buffer, glibc allocates one that the caller must free.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string absolute = std::string(cwd) + "/" + path;
  std::free(cwd);
  return absolute;
}

std::string ResolvedPath(const std::string& path) {
  std::string absolute = AbsolutePath(path);
  char resolved[PATH_MAX];
  std::string result = "/";
  std::size_t at = 0;
  while (at < absolute.size()) {
    std::size_t end = std::min(absolute.find('/', at), absolute.size());
    std::string part = absolute.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Links met so far are already replaced where realpath succeeded, so this cuts to the real
      // parent; "/usr" becomes "/", and the minimum of 1 keeps the root slash.
      result.resize(std::max<std::size_t>(result.rfind('/'), 1));
      continue;
    }
    // A part that does not exist yet holds no link: it is taken as written.
    result += (result == "/" ? "" : "/") + part;
    if (::realpath(result.c_str(), resolved) != nullptr) result = resolved;
  }
  return result;
}

}  // namespace kanadamari

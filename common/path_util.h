#pragma once

#include <string>

namespace kanadamari {

// Questions about paths, asked of the file system.

enum class PathState {
  kMissing,  // nothing there (ENOENT)
  kPresent,  // something: a file, a directory, a link (even a dangling one)
  kUnknown,  // cannot tell (errno says why), e.g. a parent that is a regular file
};
PathState WhatIsAt(const std::string& path);

// Whether `path` names a regular file, following links.
bool IsRegularFile(const std::string& path);

// `path` made absolute against the working directory (unchanged when it already is, or when the
// working directory cannot be read).
std::string AbsolutePath(const std::string& path);

// `path` made absolute with every link and "." or ".." resolved, as the file system would resolve
// it once its missing directories were created: each existing part is resolved by the file
// system, a missing one is taken as written, so "//usr/new" and "<link to /usr>/new" both give
// "/usr/new".
std::string ResolvedPath(const std::string& path);

}  // namespace kanadamari

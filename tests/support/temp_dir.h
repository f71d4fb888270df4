#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace kanadamari {

// A directory from mkdtemp under $TMPDIR (or /tmp), removed with everything in it when destroyed
// by the process that made it: a forked child (a death test's) that exits leaves it to its parent.
// The constructor throws std::runtime_error when mkdtemp fails.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to the file `name` inside the directory and returns the file's path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
  pid_t owner_;
};

// A new TempDir, or null when mkdtemp fails: for a caller that reports the failure its own way
// (a benchmark skips, a fuzz target stops with a message).
std::unique_ptr<TempDir> MakeTempDirOrNull();

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Replaces the file's content with `content` (creating it); true on success.
bool WriteWholeFile(const std::string& path, const std::string& content);

}  // namespace kanadamari

#pragma once

#include <sys/types.h>

#include <string>

#include "common/env.h"

namespace kanadamari {

// The user's base directories, as the XDG base directory rules define them: a variable that is
// unset, empty or not an absolute path falls back to its default under the home directory.
struct UserDirs {
  std::string home;        // $HOME, else the password database's entry; empty when unknown
  std::string configHome;  // $XDG_CONFIG_HOME, else home/.config
  std::string cacheHome;   // $XDG_CACHE_HOME, else home/.cache
  std::string stateHome;   // $XDG_STATE_HOME, else home/.local/state
  std::string runtimeDir;  // $XDG_RUNTIME_DIR; empty when unset (it has no default)
};

// Reads them from the environment, without $HOME the home from `env`'s user database; a default
// is empty when the home directory is unknown.
UserDirs UserDirsFromEnvironment(Env* env = DefaultEnv());

// Creates `path` with `mode` and its missing parents with 0700 (as the XDG rules ask). True when
// it is a directory then (an existing one is left as it is); false with errno set.
bool MakeDirectories(const std::string& path, mode_t mode);

// Makes `path` a directory only the user can use: created with mode 0700 when missing, refused
// (-1, errno EPERM) when it is a symbolic link, not a directory or owned by another user, and
// narrowed to 0700 when it is the user's own but open to others. True on success.
bool PreparePrivateDirectory(const std::string& path);

}  // namespace kanadamari

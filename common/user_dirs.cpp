/*
 * Finds base directories from environment variables and creates directories.
 * UserDirsFromEnvironment settles the home first, because the defaults are built on it.
 * PreparePrivateDirectory uses MakeDirectories for the parents but makes and checks the last part
 * itself, since it must refuse a link there.
 */
#include "common/user_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kanadamari {

namespace {

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeDirectory(Env* env) {
  std::string home = AbsoluteVariable("HOME");
  if (!home.empty()) return home;
  home = env->OwnHome();
  return home.empty() || home[0] != '/' ? std::string() : home;
}

std::string OrDefault(const char* variable, const std::string& home, const char* below) {
  std::string value = AbsoluteVariable(variable);
  // Without a home the result stays empty; appending would give a path such as "/.config" at the
  // root.
  if (!value.empty() || home.empty()) return value;
  return home + below;
}

}  // namespace

UserDirs UserDirsFromEnvironment(Env* env) {
  UserDirs dirs;
  dirs.home = HomeDirectory(env);
  dirs.configHome = OrDefault("XDG_CONFIG_HOME", dirs.home, "/.config");
  dirs.cacheHome = OrDefault("XDG_CACHE_HOME", dirs.home, "/.cache");
  dirs.stateHome = OrDefault("XDG_STATE_HOME", dirs.home, "/.local/state");
  dirs.runtimeDir = AbsoluteVariable("XDG_RUNTIME_DIR");
  return dirs;
}

bool MakeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // The search starts at 1 to skip the leading slash: "/a/b/c" makes "/a", then "/a/b".
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string parent = path.substr(0, slash);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
  // EEXIST also comes from a plain file, so the type is checked; stat lets a link to a directory
  // pass.
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;
  if (!S_ISDIR(status.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool PreparePrivateDirectory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash), 0700)) {
    return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::getuid()) {
    errno = EPERM;
    return false;
  }
  // Mode 0755 masked with 077 leaves 055, so it is narrowed; the owner was checked above.
  if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace kanadamari

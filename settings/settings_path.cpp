/*
 * Works out the default place of the settings file. The executable's own path with an .ini ending
 * comes first, but it is chosen only if something is present there. Otherwise the path under the
 * user's configuration directory is returned, empty when that directory is unknown.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "common/path_util.h"
#include "settings/settings.h"

namespace kanadamari {

std::string SettingsPathFor(const std::string& executable) {
  std::size_t nameStart = executable.rfind('/');
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::size_t dot = executable.rfind('.');
  // A leading dot starts a hidden file's name; it is not an extension.
  if (dot == std::string::npos || dot <= nameStart) return executable + ".ini";
  return executable.substr(0, dot + 1) + "ini";
}

std::string SettingsPath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink cuts silently, so a full buffer may hold a shortened path and is retried at twice
    // the size.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return SettingsPathFor(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string UserSettingsPath(const UserDirs& dirs) {
  if (dirs.configHome.empty()) return std::string();
  return dirs.configHome + "/kanadamari/kanadamari.ini";
}

std::string DefaultSettingsPath(const std::string& besideExecutable, const UserDirs& dirs) {
  if (!besideExecutable.empty() && WhatIsAt(besideExecutable) == PathState::kPresent) {
    return besideExecutable;
  }
  return UserSettingsPath(dirs);
}

}  // namespace kanadamari

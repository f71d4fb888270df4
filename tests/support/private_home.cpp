/*
 * Builds a directory tree under a temporary directory, then points the home and XDG variables at
 * it.
 */
#include "tests/support/private_home.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>

namespace kanadamari {

PrivateHome::PrivateHome() {
  const std::string home = dir_.path() + "/home";
  const std::map<std::string, std::string> dirs = {
      {"HOME", home},
      {"XDG_CONFIG_HOME", home + "/.config"},
      {"XDG_CACHE_HOME", home + "/.cache"},
      {"XDG_DATA_HOME", home + "/.local/share"},
      {"XDG_STATE_HOME", home + "/.local/state"},
      {"XDG_RUNTIME_DIR", dir_.path() + "/runtime"},
  };
  // These pointers borrow from the strings in `dirs`, which must stay unchanged until the
  // environment is set; setenv makes its own copies.
  std::map<std::string, const char*> values;
  for (const auto& [name, path] : dirs) {
    std::filesystem::create_directories(path);
    values[name] = path.c_str();
  }
  // create_directories leaves the mode to the umask, so it is set explicitly.
  if (::chmod(dirs.at("XDG_RUNTIME_DIR").c_str(), 0700) != 0) {
    throw std::runtime_error("cannot make the private runtime directory 0700");
  }
  environment_ = std::make_unique<ScopedEnvironment>(values);
}

}  // namespace kanadamari

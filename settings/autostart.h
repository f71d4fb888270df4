#pragma once

#include <string>

#include "common/user_dirs.h"

namespace kanadamari {

// Starting the tray program at login: an XDG autostart entry, kanadamari.desktop in
// $XDG_CONFIG_HOME/autostart, which the desktop session starts when it logs in. UI thread.

// Where the entry lives; empty when no config directory is known.
std::string AutostartFilePath(const UserDirs& dirs);

// The entry's text: runs `executable` (quoted as desktop entries quote) with `--settings FILE`
// when `settingsFile` is not empty.
std::string AutostartFileText(const std::string& executable, const std::string& settingsFile);

bool AutostartEnabled(const std::string& path);

// Writes the entry atomically (making its directory) or removes it; removing a missing one
// succeeds. False with errno set.
bool SetAutostart(const std::string& path, bool enabled, const std::string& text);

}  // namespace kanadamari

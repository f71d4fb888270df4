#include "settings/autostart.h"

#include <unistd.h>

#include <cerrno>

#include "common/file_util.h"
#include "common/path_util.h"

namespace kanadamari {

namespace {

// An argument of a desktop entry's Exec line, quoted: inside double quotes `"`, `` ` ``, `$` and
// `\` take a backslash, and the whole value's backslashes are doubled once more by the string
// escaping of the file format.
std::string QuotedArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$') {
      quoted += "\\\\";
    } else if (c == '\\') {
      quoted += "\\\\\\";
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string AutostartFilePath(const UserDirs& dirs) {
  if (dirs.configHome.empty()) return std::string();
  return dirs.configHome + "/autostart/kanadamari.desktop";
}

std::string AutostartFileText(const std::string& executable, const std::string& settingsFile) {
  std::string exec = QuotedArgument(executable);
  if (!settingsFile.empty()) exec += " --settings " + QuotedArgument(settingsFile);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=kanadamari\n"
         "Comment=SKK dictionary server in the system tray\n"
         "Comment[ja]=SKK 辞書サーバ（通知領域に常駐）\n"
         "Icon=kanadamari\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEnabled(const std::string& path) {
  return !path.empty() && IsRegularFile(path);
}

bool SetAutostart(const std::string& path, bool enabled, const std::string& text) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (!enabled) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  std::string directory = path.substr(0, path.rfind('/'));
  if (!MakeDirectories(directory, 0755)) return false;
  return WriteFileAtomically(path, text.data(), text.size());
}

}  // namespace kanadamari

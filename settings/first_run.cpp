#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/file_util.h"
#include "common/user_dirs.h"
#include "settings/settings.h"

FirstRun WriteFirstRunSettings(const std::string& path, const std::string& dictionary) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0) return FirstRun::kExisting;
  if (errno != ENOENT) return FirstRun::kFailed;
  if (::stat(dictionary.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return FirstRun::kNoDictionary;
  }
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 &&
      MakeDirectories(path.substr(0, slash), 0777) != 0) {
    return FirstRun::kFailed;
  }
  std::string text = SettingsFileText({dictionary}, kDefaultPort);
  if (WriteFileAtomically(path, text.data(), text.size()) != 0) return FirstRun::kFailed;
  return FirstRun::kWritten;
}

/*
 * Creates a starting settings file, checking the target path and then the dictionary before it
 * touches the disk.
 */
#include <string>

#include "common/file_util.h"
#include "common/path_util.h"
#include "common/user_dirs.h"
#include "settings/settings.h"

namespace kanadamari {

FirstRun WriteFirstRunSettings(const std::string& path, const std::string& dictionary) {
  switch (WhatIsAt(path)) {
    case PathState::kPresent:
      return FirstRun::kExisting;
    case PathState::kUnknown:
      return FirstRun::kFailed;
    case PathState::kMissing:
      break;
  }
  if (!IsRegularFile(dictionary)) return FirstRun::kNoDictionary;
  std::size_t slash = path.rfind('/');
  // With no slash the parent is the working directory, and with one at 0 it is the root, so
  // neither is made; "/c/k/a.ini" has its last slash at 4 and makes "/c/k".
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash), 0777)) {
    return FirstRun::kFailed;
  }
  std::string text = SettingsFileText({dictionary}, kDefaultPort, {kListenLoopbackLine});
  if (!WriteFileAtomically(path, text.data(), text.size())) return FirstRun::kFailed;
  return FirstRun::kWritten;
}

}  // namespace kanadamari

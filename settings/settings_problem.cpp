/*
 * Turns a failed settings load into text for the user and decides whether it also needs a box.
 * Each problem code selects two lines, the cause and then the remedy. For a missing file, both the
 * advice and the box depend on whether the default dictionary is there, which is looked up on disk
 * at each call.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/path_util.h"
#include "settings/settings.h"

namespace kanadamari {

namespace {

const std::string kExampleDictionary = std::string("SKK-JISYO=") + kDefaultDictionary;
const char kPortAdvice[] = "set SKK-PORT to a number from 1 to 65535, such as SKK-PORT=1178";

bool DefaultDictionaryExists() {
  return IsRegularFile(kDefaultDictionary);
}

std::vector<std::string> MissingFileLines(const std::string& file) {
  // The error is fixed because the only caller comes here after seeing ENOENT.
  std::string problem = "cannot read the settings file " + file + ": " + std::strerror(ENOENT);
  if (!DefaultDictionaryExists()) {
    return {problem, std::string("there is no ") + kDefaultDictionary +
                         " to write it with: install Debian's SKK dictionaries (sudo apt-get "
                         "install skkdic) and start kanadamari again, or write the file with "
                         "lines such as " +
                         kExampleDictionary + " and SKK-PORT=1178 (or use --settings FILE)"};
  }
  return {problem, "create it with the lines " + kExampleDictionary +
                       " and SKK-PORT=1178, or name another with --settings FILE"};
}

}  // namespace

std::string SettingsFileName(const std::string& path) {
  return path.empty() ? std::string("(unknown)") : path;
}

std::vector<std::string> SettingsProblemLines(const SettingsLoad& load, const std::string& path) {
  const std::string file = SettingsFileName(path);
  switch (load.problem) {
    case SettingsProblem::kNoFile:
      // Tested before load.error, since without a path there is no file to name and the remedy has
      // to be --settings.
      if (path.empty()) {
        return {"cannot find a place for the settings file (no home directory is known)",
                "name the settings file with --settings FILE"};
      }
      if (load.error == ENOENT) return MissingFileLines(file);
      return {"cannot read the settings file " + file + ": " + std::strerror(load.error),
              "make it a readable file, or name another with --settings FILE"};
    case SettingsProblem::kNoDictionaryLine:
      return {"the settings file " + file + " has no SKK-JISYO line",
              "add one line per dictionary, such as " + kExampleDictionary};
    case SettingsProblem::kPortRefused:
      return {"the SKK-PORT line in " + file + " is refused: " + kPortRuleText, kPortAdvice};
    case SettingsProblem::kNoDictionaryOpened:
      return {
          "none of the dictionaries named in " + file + " could be opened (see above)",
          "fix its SKK-JISYO lines to name SKK dictionary files, such as " + kExampleDictionary};
    case SettingsProblem::kLineTooLong:
      // Here load.error carries the number of the overlong line, not an errno value, so it must be
      // printed as a number and never passed to strerror.
      return {"line " + std::to_string(load.error) + " of the settings file " + file +
                  " is longer than " + std::to_string(kMaxSettingsLineLength) +
                  " bytes, so none of the file is used",
              "no setting is that long: remove or fix that line"};
    case SettingsProblem::kNone:
      break;
  }
  // Reached for kNone, so an empty list means there is nothing to report.
  return {};
}

bool SettingsProblemNeedsBox(const SettingsLoad& load) {
  switch (load.problem) {
    case SettingsProblem::kPortRefused:
      return true;
    case SettingsProblem::kNoFile:
      // A file that exists but cannot be read, as with EACCES, gives false, and so does a missing
      // one while the default dictionary exists. The dictionary is looked up only after ENOENT has
      // matched.
      return load.error == ENOENT && !DefaultDictionaryExists();
    default:
      return false;
  }
}

}  // namespace kanadamari

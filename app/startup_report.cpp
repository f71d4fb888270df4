#include "app/startup_report.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/port_field.h"
#include "settings/settings.h"

namespace {

const char kExampleDictionary[] = "SKK-JISYO=/usr/share/skk/SKK-JISYO.L";

std::string SettingsName() {
  const std::string& path = SettingsFilePath();
  return path.empty() ? std::string("(unknown)") : path;
}

}  // namespace

void ReportLine(const std::string& text) {
  std::fprintf(stderr, "kanadamari: %s\n", text.c_str());
}

void ReportSettingsProblem() {
  const std::string file = SettingsName();
  switch (LastSettingsProblem()) {
    case SettingsProblem::kNoFile:
      if (SettingsFilePath().empty()) {
        ReportLine("cannot find the program's own path, so not its settings file either");
        ReportLine("name the settings file with --settings FILE");
        return;
      }
      ReportLine("cannot read the settings file " + file + ": " +
                 std::strerror(LastSettingsError()));
      if (LastSettingsError() == ENOENT) {
        ReportLine(std::string("create it with the lines ") + kExampleDictionary +
                   " and SKK-PORT=1178, or name another with --settings FILE");
      } else {
        ReportLine("make it a readable file, or name another with --settings FILE");
      }
      return;
    case SettingsProblem::kNoDictionaryLine:
      ReportLine("the settings file " + file + " has no SKK-JISYO line");
      ReportLine(std::string("add one line per dictionary, such as ") + kExampleDictionary);
      return;
    case SettingsProblem::kPortTooLarge:
      ReportLine("the port " + std::to_string(LoadedSettingsPort()) + " in " + file +
                 " is out of range");
      ReportLine("set SKK-PORT to a number below 65536, such as SKK-PORT=1178");
      return;
    case SettingsProblem::kNoDictionaryOpened:
      ReportLine("none of the dictionaries named in " + file + " could be opened (see above)");
      ReportLine(std::string("fix its SKK-JISYO lines to name SKK dictionary files, such as ") +
                 kExampleDictionary);
      return;
    case SettingsProblem::kLineTooLong:
      ReportLine("line " + std::to_string(LastSettingsError()) + " of the settings file " + file +
                 " is longer than " + std::to_string(kMaxSettingsLineLength) +
                 " bytes, so none of the file is used");
      ReportLine("no setting is that long: remove or fix that line");
      return;
    case SettingsProblem::kNone:
      return;
  }
}

void ReportServerProblem(const std::string& portField, bool threadEnded) {
  const std::string file = SettingsName();
  if (portField.empty()) {
    ReportLine("the settings file " + file + " has no SKK-PORT line");
    ReportLine("add a line such as SKK-PORT=1178");
  } else if (threadEnded) {
    uint32_t value = 0;
    ParsePortField(portField, &value);
    // The server listens on the low 16 bits of the field's number.
    ReportLine("cannot listen on port " + std::to_string(value & 0xFFFF) +
               ": another program may be using it, or it is below 1024 and needs privilege");
    ReportLine("stop that program, or set another SKK-PORT in " + file);
  } else {
    ReportLine("the server did not start (see above)");
    ReportLine("try again; if it keeps failing, check the system's thread and memory limits");
  }
}

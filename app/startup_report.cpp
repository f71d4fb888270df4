/*
 * Puts start-up problems into log lines that name the cause and then what the user can do about
 * it. The functions only report: they return nothing, and the exit status is chosen by the caller.
 */
#include "app/startup_report.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/port_field.h"
#include "settings/settings.h"

namespace kanadamari {

void ReportSettingsProblem(const SettingsLoad& load, const std::string& path) {
  for (const std::string& line : SettingsProblemLines(load, path)) LogLine(line);
}

// The empty field is tested first, because without a port the other two explanations would
// mislead.
void ReportServerProblem(const std::string& portField, const std::string& path, bool threadEnded) {
  const std::string file = SettingsFileName(path);
  if (portField.empty()) {
    LogLine("the settings file " + file + " has no SKK-PORT line");
    LogLine("add a line such as SKK-PORT=1178");
  } else if (threadEnded) {
    uint16_t port = 0;
    // Parsed again only to print the number; the headless start has already accepted this field
    // before its server thread can end.
    ParsePort(portField, &port);
    LogLine("cannot listen on port " + std::to_string(port) +
            ": another program may be using it, or it is below 1024 and needs privilege");
    LogLine("stop that program, or set another SKK-PORT in " + file);
  } else {
    LogLine("the server did not start (see above)");
    LogLine("try again; if it keeps failing, check the system's thread and memory limits");
  }
}

void ReportFirstRun(FirstRun result, const std::string& path) {
  if (result == FirstRun::kWritten) {
    LogLine("wrote the settings file " + path + " with SKK-JISYO=" + kDefaultDictionary +
            ", SKK-PORT=" + std::to_string(kDefaultPort) + " and " + kListenLoopbackLine);
    LogLine("it answers this machine only; remove that last line to serve other machines");
  } else if (result == FirstRun::kFailed) {
    // Needs errno as the failed write left it, so call this straight after WriteFirstRunSettings.
    LogLine("cannot write the settings file " + path + ": " + std::strerror(errno));
  }
}

}  // namespace kanadamari

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/headless.h"
#include "app/options.h"
#include "app/startup_report.h"
#include "common/instance_lock.h"
#include "server/protocol.h"
#include "settings/settings.h"
#ifdef KANADAMARI_WITH_GUI
#include "ui/tray_program.h"
#endif

namespace {

// The mode is decided here, before anything constructs a QApplication, which would fail
// without a display.
int RunProgram(const ProgramOptions& options, int argc, char** argv) {
#ifdef KANADAMARI_WITH_GUI
  if (!options.headless && TrayDisplayAvailable()) return RunTrayProgram(argc, argv);
#else
  (void)options;
  (void)argc;
  (void)argv;
#endif
  return RunHeadless();
}

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options;
  std::string error;
  if (ParseProgramOptions(argc, argv, &options, &error) != 0) {
    ReportLine(error);
    ReportLine("see kanadamari --help");
    return 2;
  }
  if (options.help) {
    std::fputs(ProgramUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    // The version reply without its trailing space.
    std::printf("%.*s\n", static_cast<int>(kVersionReplyLength - 1), kVersionReply);
    return 0;
  }

  std::string lockPath = InstanceLockPath();
  UniqueFd instanceLock;
  switch (AcquireInstanceLock(lockPath, &instanceLock)) {
    case InstanceLockResult::kAcquired:
      break;
    case InstanceLockResult::kHeldElsewhere:
      return 0;  // the running instance goes on, untold
    case InstanceLockResult::kFailed:
      ReportLine("cannot take the single-instance lock " + lockPath + ": " + std::strerror(errno));
      ReportLine("remove that file if it is not this user's, or set XDG_RUNTIME_DIR");
      return 1;
  }
  SetSettingsFilePath(options.settingsFile.empty() ? SettingsPath() : options.settingsFile);

  return RunProgram(options, argc, argv);
}

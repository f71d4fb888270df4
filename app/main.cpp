#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/headless.h"
#include "app/options.h"
#include "app/startup_report.h"
#include "common/instance_lock.h"
#include "common/log.h"
#include "common/user_dirs.h"
#include "dict/dictionary_store.h"
#include "remote/remote_opener.h"
#include "server/activated_listener.h"
#include "server/protocol.h"
#include "server/server_options.h"
#include "settings/settings.h"
#ifdef KANADAMARI_WITH_GUI
#include "ui/tray_display.h"
#include "ui/tray_program.h"
#endif

namespace {

// The mode is decided here, before anything constructs a QApplication, which would fail
// without a display.
bool RunsHeadless(const ProgramOptions& options) {
#ifdef KANADAMARI_WITH_GUI
  return options.headless || !TrayDisplayAvailable();
#else
  (void)options;
  return true;
#endif
}

// Takes the sockets systemd's kanadamari.socket handed over, if any, and unsets the variables
// that name them so that no child process takes them too.
bool TakeHandedOverSockets(std::vector<UniqueFd>* sockets) {
  std::string error;
  bool taken =
      TakeActivatedListeners(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), sockets, &error);
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) ::unsetenv(name);
  if (!taken) LogLine(error);
  return taken;
}

// The program's one dictionary list, handed to the server and the windows.
int RunProgram(bool headless, const ProgramOptions& options, const std::vector<UniqueFd>& activated,
               int argc, char** argv) {
  DictionaryStore store(OpenAnySource);
#ifdef KANADAMARI_WITH_GUI
  if (!headless) return RunTrayProgram(argc, argv, &store);
#else
  (void)headless;
  (void)argc;
  (void)argv;
#endif
  ServerOptions server;
  server.threads = options.threads;
  for (std::size_t i = 0; i < activated.size(); ++i) {
    server.activatedListeners[i] = activated[i].Get();
  }
  return RunHeadless(server, &store);
}

// --settings FILE, else the file beside the executable when there is one, else the user's own,
// which a first run writes with the default dictionary.
std::string ChooseSettingsFile(const ProgramOptions& options, const UserDirs& dirs) {
  if (!options.settingsFile.empty()) return options.settingsFile;
  std::string path = DefaultSettingsPath(SettingsPath(), dirs);
  if (!path.empty() && path == UserSettingsPath(dirs)) {
    ReportFirstRun(WriteFirstRunSettings(path, kDefaultDictionary), path);
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  ProgramOptions options;
  std::string error;
  if (ParseProgramOptions(argc, argv, &options, &error) != 0) {
    LogLine(error);
    LogLine("see kanadamari --help");
    return kExitUsage;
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

  // Owned for the program's life: the server accepts on copies of them.
  std::vector<UniqueFd> activated;
  if (!TakeHandedOverSockets(&activated)) return kExitSettings;

  const bool headless = RunsHeadless(options);
  const UserDirs dirs = UserDirsFromEnvironment();
  std::string lockPath = InstanceLockPath(dirs);
  if (lockPath.empty()) {
    LogLine("cannot find a private directory for the single-instance lock: " +
            std::string(std::strerror(errno)));
    LogLine("set XDG_RUNTIME_DIR to a directory of your own");
    return 1;
  }
  UniqueFd instanceLock;
  switch (AcquireInstanceLock(lockPath, &instanceLock)) {
    case InstanceLockResult::kAcquired:
      break;
    case InstanceLockResult::kHeldElsewhere:
      // A service that never ran must not look like a clean stop; the tray program leaves
      // quietly, since the running one is already in the tray.
      if (!headless) return 0;
      LogLine("another instance is running");
      return kExitAnotherInstance;
    case InstanceLockResult::kFailed:
      LogLine("cannot take the single-instance lock " + lockPath + ": " + std::strerror(errno));
      LogLine("remove that file if it is not this user's, or set XDG_RUNTIME_DIR");
      return 1;
  }
  SetSettingsFilePath(ChooseSettingsFile(options, dirs));

  return RunProgram(headless, options, activated, argc, argv);
}

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_status.h"
#include "app/headless.h"
#include "app/options.h"
#include "app/startup_report.h"
#include "common/alloc.h"
#include "common/instance_door.h"
#include "common/instance_lock.h"
#include "common/log.h"
#include "common/user_dirs.h"
#include "dict/dictionary_store.h"
#include "remote/curl_library.h"
#include "remote/remote_opener.h"
#include "server/activated_listener.h"
#include "server/protocol.h"
#include "server/server.h"
#include "server/server_options.h"
#include "settings/settings.h"
#ifdef KANADAMARI_WITH_GUI
#include "ui/service_takeover.h"
#include "ui/tray_display.h"
#include "ui/tray_program.h"
#endif

namespace kanadamari {

namespace {

#ifdef KANADAMARI_WITH_GUI
// The running tray program answers as soon as its event loop takes the request.
constexpr int kKnockTimeoutMs = 5000;
#endif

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

// Opens list entries, remote ones with the program's web cache ($XDG_CACHE_HOME/kanadamari/
// web-cache), its libcurl, loaded at the first web entry, and the SKK-WEB line of the settings
// read when the entry opens.
DictionaryStore::Opener RemoteEntryOpener(const UserDirs& dirs, const Settings* settings) {
  RemoteOptions remote;
  std::string cache = dirs.cacheHome.empty() ? "" : dirs.cacheHome + "/kanadamari/web-cache";
  remote.web.cache = std::make_shared<WebCache>(cache, time(nullptr));
  remote.web.curl = std::make_shared<CurlLoader>();
  return [remote, settings](const std::string& path, OpenError* error) {
    RemoteOptions now = remote;
    now.web.always = settings->Loaded().Has(kWebAlwaysLine);
    return OpenAnySource(path, error, now);
  };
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

// The program's settings, its one dictionary list and its one server, handed to the windows or
// the headless life cycle. The server is declared after what it answers from, so it stops first.
int RunProgram(bool headless, const ProgramOptions& options, const std::vector<UniqueFd>& activated,
               const std::string& lockPath, const UserDirs& dirs, int argc, char** argv) {
  Settings settings(ChooseSettingsFile(options, dirs));
  DictionaryStore store(RemoteEntryOpener(dirs, &settings));
  Server server;
#ifdef KANADAMARI_WITH_GUI
  if (!headless) {
    return RunTrayProgram(argc, argv, &settings, &store, &server, InstanceDoorPath(lockPath));
  }
#else
  (void)lockPath;
  (void)headless;
  (void)argc;
  (void)argv;
#endif
  ServerOptions serverOptions;
  serverOptions.threads = options.threads;
  for (std::size_t i = 0; i < activated.size(); ++i) {
    serverOptions.activatedListeners[i] = activated[i].Get();
  }
  return RunHeadless(&server, serverOptions, &settings, &store);
}

constexpr int kLockTaken = -1;

// Another instance holds the lock. A tray program asks it to show its window and leaves (0);
// where none answers, a headless one (the user service, say) holds it, and the user is offered
// to stop that and run in the tray instead. kLockTaken once the lock is ours.
int SecondInstance(bool headless, const std::string& lockPath, UniqueFd* lock, int argc,
                   char** argv) {
#ifdef KANADAMARI_WITH_GUI
  if (!headless) {
    if (KnockOnInstanceDoor(InstanceDoorPath(lockPath), kKnockTimeoutMs) == DoorAnswer::kShown) {
      return 0;
    }
    if (!OfferToTakeOverFromService(argc, argv)) return 0;
    // The stopped service lets go of the lock as it exits.
    for (int i = 0; i < 50; ++i) {
      if (AcquireInstanceLock(lockPath, lock) == InstanceLockResult::kAcquired) return kLockTaken;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
#else
  (void)lockPath;
  (void)lock;
  (void)argc;
  (void)argv;
#endif
  (void)headless;
  LogLine("another instance is running");
  return kExitAnotherInstance;
}

// kLockTaken with *lock held, or the exit status.
int TakeInstanceLock(bool headless, const std::string& lockPath, UniqueFd* lock, int argc,
                     char** argv) {
  switch (AcquireInstanceLock(lockPath, lock)) {
    case InstanceLockResult::kAcquired:
      return kLockTaken;
    case InstanceLockResult::kHeldElsewhere:
      return SecondInstance(headless, lockPath, lock, argc, argv);
    case InstanceLockResult::kFailed:
      break;
  }
  LogLine("cannot take the single-instance lock " + lockPath + ": " + std::strerror(errno));
  LogLine("remove that file if it is not this user's, or set XDG_RUNTIME_DIR");
  return 1;
}

}  // namespace

int Main(int argc, char** argv) {
  EndProcessOnUncaughtBadAlloc();
  ProgramOptions options;
  std::string error;
  if (!ParseProgramOptions(argc, argv, &options, &error)) {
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
  int status = TakeInstanceLock(headless, lockPath, &instanceLock, argc, argv);
  if (status != kLockTaken) return status;
  return RunProgram(headless, options, activated, lockPath, dirs, argc, argv);
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  return kanadamari::Main(argc, argv);
}

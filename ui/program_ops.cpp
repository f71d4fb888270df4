#include "ui/program_ops.h"

#include <unistd.h>

#include <string>

#include "common/user_dirs.h"
#include "server/control.h"
#include "settings/autostart.h"
#include "settings/settings.h"

namespace {

std::string SettingsProblemText() {
  if (!SettingsProblemNeedsBox()) return std::string();
  std::string text;
  for (const std::string& line : SettingsProblemLines()) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// The tray program's server honours the settings file's SKK-LISTEN and SKK-CLIENT-ENCODING lines.
int StartServerWithSettings(DictionaryStore* store, const std::string& portField) {
  ServerOptions options;
  options.store = store;
  options.loopbackOnly = SettingsHasLine(kListenLoopbackLine);
  options.clientEncoding = SettingsClientEncoding();
  options.remoteTimeoutMs = SettingsRemoteTimeoutMs();
  return StartServer(portField, options);
}

std::string AutostartPath() {
  return AutostartFilePath(UserDirsFromEnvironment());
}

bool AutostartIsEnabled() {
  return AutostartEnabled(AutostartPath());
}

// The entry starts this very program, with --settings unless it uses the user's own file.
bool SetAutostartEntry(bool enabled) {
  char executable[4096];
  ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) return false;
  const UserDirs dirs = UserDirsFromEnvironment();
  const std::string& settings = SettingsFilePath();
  std::string text =
      AutostartFileText(std::string(executable, static_cast<std::size_t>(length)),
                        settings == UserSettingsPath(dirs) ? std::string() : settings);
  return SetAutostart(AutostartFilePath(dirs), enabled, text);
}

}  // namespace

ProgramOps RealProgramOps(DictionaryStore* store) {
  ProgramOps ops;
  ops.store = store;
  ops.loadSettings = LoadSettings;
  ops.saveSettings = SaveSettings;
  ops.startServer = StartServerWithSettings;
  ops.stopServer = StopServer;
  ops.isServerRunning = IsServerRunning;
  ops.queryStats = QueryStats;
  ops.waitForServerReady = WaitForServerReady;
  ops.boundPort = BoundPort;
  ops.listeningAddresses = ListeningAddresses;
  ops.autostartEnabled = AutostartIsEnabled;
  ops.setAutostart = SetAutostartEntry;
  ops.settingsProblemText = SettingsProblemText;
  return ops;
}

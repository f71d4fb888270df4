#include "ui/program_ops.h"

#include <string>

#include "server/control.h"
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
  ops.settingsProblemText = SettingsProblemText;
  return ops;
}

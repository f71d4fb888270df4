/*
 * Builds the table of functions through which the main window drives the program, so the window
 * needs no direct hold on the settings or the server. Each closure keeps plain pointers and looks
 * at the settings or the server only when it is called. A start therefore uses the settings loaded
 * at that moment, which means loading has to come before starting. The autostart functions work
 * out their file path anew on each call.
 */
#include "ui/program_ops.h"

#include <unistd.h>

#include <string>

#include "common/user_dirs.h"
#include "server/server.h"
#include "settings/autostart.h"
#include "settings/settings.h"

namespace kanadamari {

namespace {

// Returns an empty string when the problem needs no box, so a caller can test for emptiness
// instead of asking again.
std::string SettingsProblemText(const SettingsLoad& load, const std::string& path) {
  if (!SettingsProblemNeedsBox(load)) return std::string();
  std::string text;
  for (const std::string& line : SettingsProblemLines(load, path)) {
    // The break goes before every line but the first, so two lines give "a\nb" with no trailing
    // newline.
    text += (text.empty() ? "" : "\n") + line;
  }
  return text;
}

// The tray program's server honours the settings file's SKK-LISTEN and SKK-CLIENT-ENCODING lines.
bool StartServerWithSettings(Server* server, const SettingsLoad& loaded, DictionaryStore* store,
                             uint16_t port, Env* env) {
  // The options are built afresh for each start, so changed settings take effect at the next start
  // and not in a running server.
  ServerOptions options;
  options.store = store;
  options.env = env;
  options.loopbackOnly = loaded.Has(kListenLoopbackLine);
  options.clientEncoding = loaded.clientEncoding;
  options.remoteTimeoutMs = loaded.remoteTimeoutMs;
  return server->Start(port, options);
}

std::string AutostartPath() {
  return AutostartFilePath(UserDirsFromEnvironment());
}

bool AutostartIsEnabled() {
  return AutostartEnabled(AutostartPath());
}

// The entry starts this very program, with --settings unless it uses the user's own file.
bool SetAutostartEntry(const std::string& settings, bool enabled) {
  char executable[4096];
  // readlink adds no terminating zero, so the string below is built from the returned length. A
  // failed or empty result stops here, before the autostart entry is touched.
  ssize_t length = ::readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length <= 0) return false;
  const UserDirs dirs = UserDirsFromEnvironment();
  // An empty second argument stands for the user's own settings file; any other path is passed on,
  // so the program started at login reads the same file as this one.
  std::string text =
      AutostartFileText(std::string(executable, static_cast<std::size_t>(length)),
                        settings == UserSettingsPath(dirs) ? std::string() : settings);
  return SetAutostart(AutostartFilePath(dirs), enabled, text);
}

}  // namespace

ProgramOps RealProgramOps(Settings* settings, DictionaryStore* store, Server* server, Env* env) {
  ProgramOps ops;
  ops.store = store;
  ops.loadSettings = [settings](void* owner, DictionaryStore* list) {
    return settings->Load(owner, list);
  };
  ops.saveSettings = [settings](const DictionaryStore& list, const std::string& portField) {
    return settings->Save(list, portField);
  };
  ops.startServer = [settings, server, env](DictionaryStore* list, uint16_t port) {
    return StartServerWithSettings(server, settings->Loaded(), list, port, env);
  };
  ops.stopServer = [server] { server->Stop(); };
  ops.serverRunning = [server] { return server->Running(); };
  ops.queryStats = [server] { return server->QueryStats(); };
  ops.waitForServerReady = [server](int timeoutMs) { return server->WaitUntilReady(timeoutMs); };
  ops.boundPort = [server] { return server->BoundPort(); };
  ops.listeningAddresses = [server] { return server->ListeningAddresses(); };
  ops.autostartEnabled = AutostartIsEnabled;
  ops.setAutostart = [settings](bool enabled) {
    return SetAutostartEntry(settings->Path(), enabled);
  };
  ops.settingsProblemText = [settings](const SettingsLoad& load) {
    return SettingsProblemText(load, settings->Path());
  };
  return ops;
}

}  // namespace kanadamari

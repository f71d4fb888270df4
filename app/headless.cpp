#include "app/headless.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/descriptor_use.h"
#include "app/exit_status.h"
#include "app/headless_events.h"
#include "app/startup_report.h"
#include "common/log.h"
#include "dict/dictionary.h"
#include "dict/dictionary_follow.h"
#include "dict/dictionary_list.h"
#include "dict/dictionary_reopen.h"
#include "server/control.h"
#include "server/server_options.h"
#include "settings/message_box.h"
#include "settings/settings.h"

namespace {

// Long enough for a slow start; bounded so that a stuck start-up still ends with a message.
constexpr int kReadyTimeoutMs = 10000;

// Without a window the boxes become lines on stderr.
void PrintBox(void*, const std::string& text, const std::string& caption) {
  std::string flat = text;
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  ReportLine(caption + ": " + flat);
}

std::vector<std::string> CurrentPaths(int* opened) {
  std::vector<std::string> paths;
  *opened = 0;
  ForEachCurrentDictionary([&](const DictionaryNode& node) {
    paths.emplace_back(node.path);
    if (node.dictionary != nullptr) ++*opened;
    return true;
  });
  return paths;
}

// One line per dictionary of the current list: its path and the encoding it is read in, so a
// user sees which dictionaries are converted for which clients.
void ReportDictionaries() {
  std::vector<std::string> lines;
  ForEachCurrentDictionary([&lines](const DictionaryNode& node) {
    const Dictionary* dictionary = node.dictionary;
    lines.push_back(std::string("dictionary ") + node.path + ": " +
                    (dictionary != nullptr ? EncodingName(dictionary->encoding) : "not open"));
    return true;
  });
  for (const std::string& line : lines) ReportLine(line);
}

// Every dictionary is reopened in its place; one that fails to reopen (renamed away for an
// upgrade, briefly a directory, out of descriptors) goes on being served from its open file.
void ReloadDictionaries() {
  for (const ReopenReport& report : ReopenAllDictionaries()) {
    if (report.outcome != ReopenOutcome::kReopened) ReportLine("reload: " + DescribeReopen(report));
  }
  int opened = 0;
  std::vector<std::string> paths = CurrentPaths(&opened);
  ReportLine("reloaded the dictionaries: " + std::to_string(opened) + " of " +
             std::to_string(paths.size()) + " open");
  ReportDictionaries();
}

// A dictionary replaced or rewritten on disk was reopened by itself (or kept, when it failed).
void ReportFollowed(const ReopenReport& report) {
  ReportLine("dictionary changed: " + DescribeReopen(report));
}

// Stops the server and saves the settings when they changed.
void Shutdown(const std::string& portField) {
  StopServer();
  SaveSettings(portField);
  CloseHeadlessEvents();
}

int ServeUntilEnd(const std::string& portField) {
  for (;;) {
    switch (WaitForHeadlessEvent()) {
      case HeadlessEvent::kReload:
        ReloadDictionaries();
        break;
      case HeadlessEvent::kStop:
        Shutdown(portField);
        return kExitStopped;
      case HeadlessEvent::kServerEnded: {
        int code = ServerEndCode();
        Shutdown(portField);
        return code == 0 ? kExitStopped : kExitFailed;
      }
      case HeadlessEvent::kFailed:
        LogDiagnostic("cannot wait for signals", errno);
        Shutdown(portField);
        return kExitFailed;
    }
  }
}

// Loads the settings and their dictionaries and starts the server: kExitStopped when it serves,
// else the start-up failure's exit status after saying why. A stop signal meanwhile ends the
// program at once: a scan of a large dictionary is not awaited.
int Start(const ServerOptions& server, std::string* portField) {
  StopDuringStartup stopAtOnce;
  if (LoadSettings(nullptr, portField) == 0) {
    ReportSettingsProblem();
    return LastSettingsProblem() == SettingsProblem::kNoDictionaryOpened ? kExitNoDictionary
                                                                         : kExitSettings;
  }
  ServerOptions options = server;
  options.loopbackOnly = SettingsHasLine(kListenLoopbackLine);
  options.clientEncoding = SettingsClientEncoding();
  // A list that used up the descriptors fails its last dictionaries, then the server's start,
  // each with a message about something else: the cause is named once.
  int opened = 0;
  int listed = static_cast<int>(CurrentPaths(&opened).size());
  const long needed = ServerDescriptors(LoopCountFor(options));
  auto descriptorsShort = [&] {
    return ReportDescriptorShortage(CurrentDescriptorUse(), needed, opened, listed,
                                    SettingsFilePath());
  };
  bool explained = opened < listed && descriptorsShort();
  bool started = StartServer(*portField, options) == 1;
  int threadCode = 0;
  int ready = started ? WaitForServerReady(kReadyTimeoutMs, &threadCode) : -1;
  if (ready != 1) {
    StopServer();
    // Descriptors that others hold may be freed: a restart may cure a shortage.
    if (explained || descriptorsShort()) return kExitFailed;
    ReportServerProblem(*portField, ready == 0);
    if (portField->empty()) return kExitSettings;
    return ready == 0 ? kExitPortUnavailable : kExitFailed;
  }
  return kExitStopped;
}

}  // namespace

int RunHeadless(const ServerOptions& server) {
  if (OpenHeadlessEvents() != 0) {
    LogDiagnostic("cannot set up signal handling", errno);
    return kExitFailed;
  }
  SetMessageBoxHandler(PrintBox);
  std::string portField;
  int status = Start(server, &portField);
  if (status != kExitStopped) {
    CloseHeadlessEvents();
    return status;
  }
  // Followed from before the program says it serves, so no change after that line is missed.
  SetFollowingDictionaries(true, ReportFollowed);
  DictionaryWatcher watcher(ReportFollowed);
  int error = 0;
  if (!watcher.Watching(&error)) {
    ReportLine(std::string("cannot watch the dictionaries' directories (") + std::strerror(error) +
               "); a changed dictionary is noticed when it is next asked");
  }
  int opened = 0;
  std::vector<std::string> paths = CurrentPaths(&opened);
  ReportLine("serving on " + ListeningAddresses() + ", port " + std::to_string(BoundPort()) +
             " with " + std::to_string(opened) + " of " + std::to_string(paths.size()) +
             " dictionaries from " + SettingsFilePath());
  ReportDictionaries();
  int code = ServeUntilEnd(portField);
  SetFollowingDictionaries(false, nullptr);
  return code;
}

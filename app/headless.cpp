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
#include "common/port_field.h"
#include "common/text_encoding.h"
#include "dict/dictionary_store.h"
#include "dict/store_follower.h"
#include "server/query_stats.h"
#include "server/server.h"
#include "server/server_options.h"
#include "settings/message_box.h"
#include "settings/settings.h"

namespace kanadamari {

namespace {

// Long enough for a slow start; bounded so that a stuck start-up still ends with a message.
constexpr int kReadyTimeoutMs = 10000;

// Without a window there are no boxes: what a box would say is on stderr in English already
// (each dictionary that does not answer, and the settings problem lines).
void DropBox(void*, const std::string&, const std::string&) {}

// What an entry answers in: its encoding, or why it does not answer.
std::string EntryState(const StoreEntry& entry) {
  if (entry.source != nullptr) return EncodingName(entry.source->Describe().encoding);
  return entry.opened ? DescribeOpenFailure(entry.error) : std::string("not open");
}

// One line per dictionary of the list: its path and the encoding it is read in, so a user sees
// which dictionaries are converted for which clients.
void ReportDictionaries(const StoreSnapshot& snapshot) {
  for (const StoreEntry& entry : snapshot.entries) {
    LogLine("dictionary " + entry.path + ": " + EntryState(entry));
  }
}

std::string AnsweringCount(const StoreSnapshot& snapshot) {
  return std::to_string(snapshot.Answering()) + " of " + std::to_string(snapshot.entries.size());
}

// SIGHUP: the settings file's list as it is now becomes the store's. A dictionary listed before
// and unchanged stays open; one that fails to reopen (renamed away for an upgrade, briefly a
// directory, out of descriptors) goes on being served from its open file.
void ReloadDictionaries(Settings* settings, DictionaryStore* store) {
  if (!settings->Reload(store)) return;
  SnapshotRef snapshot = store->Current();
  LogLine("reloaded the dictionaries: " + AnsweringCount(*snapshot) + " open");
  ReportDictionaries(*snapshot);
}

// A dictionary replaced or rewritten on disk was reopened by itself (or kept, when it failed).
void ReportFollowed(const StoreChange& change) {
  LogLine("dictionary changed: " + DescribeChange(change));
}

// Stops the server and saves the settings when they changed.
void Shutdown(Server* server, Settings* settings, const DictionaryStore& store,
              const std::string& portField) {
  server->Stop();
  LogLine("stopped: " + DescribeQueryStats(server->QueryStats()));
  settings->Save(store, portField);
}

int ServeUntilEnd(Server* server, Settings* settings, DictionaryStore* store,
                  const std::string& portField, HeadlessEvents* events) {
  for (;;) {
    switch (events->Wait()) {
      case HeadlessEvent::kReload:
        ReloadDictionaries(settings, store);
        break;
      case HeadlessEvent::kStop:
        Shutdown(server, settings, *store, portField);
        return kExitStopped;
      case HeadlessEvent::kServerEnded: {
        ServerEnd end = events->HowServerEnded();
        Shutdown(server, settings, *store, portField);
        return end == ServerEnd::kStopped ? kExitStopped : kExitFailed;
      }
      case HeadlessEvent::kFailed:
        LogDiagnostic("cannot wait for signals", errno);
        Shutdown(server, settings, *store, portField);
        return kExitFailed;
    }
  }
}

// Starts the server on the port `portField` names; false, after saying why, when the field is
// no port or the thread could not start.
bool StartOnPortField(Server* server, const std::string& portField, const ServerOptions& options) {
  uint16_t port = 0;
  if (!ParsePort(portField, &port)) {
    LogLine(std::string("error port number \"") + portField + "\": " + kPortRuleText);
    return false;
  }
  return server->Start(port, options);
}

// Loads the settings and their dictionaries and starts the server: kExitStopped when it serves,
// else the start-up failure's exit status after saying why. A stop signal meanwhile ends the
// program at once: a scan of a large dictionary is not awaited.
int Start(Server* server, const ServerOptions& serverOptions, Settings* settings,
          DictionaryStore* store, std::string* portField) {
  StopDuringStartup stopAtOnce;
  const SettingsLoad loaded = settings->Load(nullptr, store);
  if (!loaded.Ok()) {
    ReportSettingsProblem(loaded, settings->Path());
    return loaded.problem == SettingsProblem::kNoDictionaryOpened ? kExitNoDictionary
                                                                  : kExitSettings;
  }
  *portField = loaded.portField;
  ServerOptions options = serverOptions;
  options.store = store;
  options.loopbackOnly = loaded.Has(kListenLoopbackLine);
  options.clientEncoding = loaded.clientEncoding;
  options.remoteTimeoutMs = loaded.remoteTimeoutMs;
  // A list that used up the descriptors fails its last dictionaries, then the server's start,
  // each with a message about something else: the cause is named once.
  SnapshotRef list = store->Current();
  int opened = list->Answering();
  int listed = static_cast<int>(list->entries.size());
  list.reset();
  const long needed = ServerDescriptors(LoopCountFor(options));
  auto descriptorsShort = [&] {
    return ReportDescriptorShortage(CurrentDescriptorUse(), needed, opened, listed,
                                    settings->Path());
  };
  bool explained = opened < listed && descriptorsShort();
  bool started = StartOnPortField(server, *portField, options);
  ServerReady ready = started ? server->WaitUntilReady(kReadyTimeoutMs) : ServerReady::kTimedOut;
  if (ready != ServerReady::kListening) {
    server->Stop();
    // Descriptors that others hold may be freed: a restart may cure a shortage.
    if (explained || descriptorsShort()) return kExitFailed;
    const bool ended = ready == ServerReady::kEnded;
    ReportServerProblem(*portField, settings->Path(), ended);
    if (portField->empty()) return kExitSettings;
    return ended ? kExitPortUnavailable : kExitFailed;
  }
  return kExitStopped;
}

}  // namespace

int RunHeadless(Server* server, const ServerOptions& options, Settings* settings,
                DictionaryStore* store) {
  HeadlessEvents events;
  if (!events.Open(server)) {
    LogDiagnostic("cannot set up signal handling", errno);
    return kExitFailed;
  }
  SetMessageBoxHandler(DropBox);
  std::string portField;
  int status = Start(server, options, settings, store, &portField);
  if (status != kExitStopped) return status;
  // Followed from before the program says it serves, so no change after that line is missed.
  StoreFollower follower(store, ReportFollowed);
  int error = 0;
  if (!follower.Watching(&error)) {
    LogLine(std::string("cannot follow the dictionaries (") + std::strerror(error) +
            "): a dictionary changed on disk is served anew after SIGHUP");
  }
  SnapshotRef snapshot = store->Current();
  LogLine("serving on " + server->ListeningAddresses() + ", port " +
          std::to_string(server->BoundPort()) + " with " + AnsweringCount(*snapshot) +
          " dictionaries from " + settings->Path());
  ReportDictionaries(*snapshot);
  snapshot.reset();
  return ServeUntilEnd(server, settings, store, portField, &events);
}

}  // namespace kanadamari

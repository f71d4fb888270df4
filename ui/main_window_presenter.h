#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/query_stats.h"
#include "server/server.h"
#include "settings/settings.h"
#include "ui/dictionary_rows.h"
#include "ui/lookup_tester.h"

namespace kanadamari {

class DictionaryStore;

// The decisions of the main window, the tray icon and the hotkey, free of any toolkit: the Qt
// window forwards its events here and this class tells it what to show.

// What the main window drives: settings and server, over the program's dictionary list. Tests
// substitute fakes.
struct ProgramOps {
  // The list the server answers from and the list dialog edits; outlives the window.
  DictionaryStore* store = nullptr;
  // The program's settings file (settings/settings.h): loading it into the store, saving it.
  std::function<SettingsLoad(void* owner, DictionaryStore* store)> loadSettings;
  std::function<SettingsSave(const DictionaryStore& store, const std::string& portField)>
      saveSettings;
  // The program's server (server/server.h). Starting it on `port` with what the settings file's
  // last load says of it, false when its thread could not start.
  std::function<bool(DictionaryStore* store, uint16_t port)> startServer;
  std::function<void()> stopServer;
  std::function<bool()> serverRunning;
  std::function<QueryStatsSnapshot()> queryStats;
  // After a start: waits up to timeoutMs until the server listens or its thread ended.
  std::function<ServerReady(int timeoutMs)> waitForServerReady;
  std::function<uint16_t()> boundPort;              // 0 while nothing listens
  std::function<std::string()> listeningAddresses;  // empty while nothing listens
  // Start at login (settings/autostart.h): whether the entry exists; writing or removing it
  // (false with errno set).
  bool (*autostartEnabled)();
  std::function<bool(bool enabled)> setAutostart;
  // After a failed loadSettings: the text of a box that says what to fix, or empty when the
  // window (and any dictionary box already shown) says enough.
  std::function<std::string(const SettingsLoad& load)> settingsProblemText;
};

// The main window as the presenter sees it.
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  virtual void* Owner() = 0;  // owner of the message boxes raised while loading
  virtual std::string PortFieldText() const = 0;
  virtual void SetPortFieldText(const std::string& text) = 0;
  virtual void SetStartButtonText(const std::string& text) = 0;
  virtual void SetStatisticsText(const std::string& text) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetAutostartChecked(bool checked) = 0;
  virtual void SetDictionaryRows(const std::vector<DictionaryRow>& rows) = 0;
  virtual std::string TesterText() const = 0;
  virtual void SetTesterResult(const TesterResult& result) = 0;
  // What the tray shows of the state: its tooltip, the menu's start label ("起動" or "再起動")
  // and whether its "停止" can be chosen.
  virtual void SetTrayState(const std::string& toolTip, const std::string& startLabel,
                            bool stopEnabled) = 0;
  virtual void ShowAndActivate() = 0;
  virtual void HideWindow() = 0;
  virtual void MinimizeWindow() = 0;
  // The window's own "終了", shown where no tray holds the menu that has one.
  virtual void SetExitButtonVisible(bool visible) = 0;
  virtual void RunDictionaryListDialog() = 0;  // modal; returns when the dialog has ended
  virtual void ShowTrayMenu() = 0;
  virtual void EndEventLoop() = 0;  // the program's life cycle then shuts down
};

// Mouse events on the tray icon.
enum class TrayEvent {
  kLeftPress,
  kLeftRelease,
  kRightPress,
  kRightRelease,
  kMiddlePress,
  kMiddleRelease,
  kDoubleClick,
};

class MainWindowPresenter {
 public:
  MainWindowPresenter(MainWindowView* view, const ProgramOps& ops) : view_(view), ops_(ops) {}

  // Loads the settings into the port field and the dictionary list, then starts the server.
  // Returns true when both succeeded (the window then stays hidden if a tray shows the icon);
  // otherwise shows it.
  bool StartUp();

  // Whether a tray host shows the icon (at start, and whenever that changes). Without one the
  // window is the only way in: it is shown (at start too), gains "終了", and its close box and
  // Escape minimize it instead of hiding it.
  void SetTrayAvailable(bool available);

  // The "ログイン時に起動" check box was changed by the user.
  void OnAutostartToggled(bool enabled);

  // A button or menu command by its identifier (ui/ids.h); unknown ones do nothing.
  void OnCommand(int commandId);
  // The close box hides the window; so does Escape released in one of the hooked controls.
  void OnCloseRequest();
  void OnEscapeReleasedInControl();
  void OnHotkey(int hotkeyId);
  // Only the release of the left button opens the tray menu.
  void OnTrayEvent(TrayEvent event);

  // Refreshes the window and the tray (Refresh), then shows and raises the window.
  void ShowMainWindow();

  // Brings the start labels, the status line, the statistics, the dictionary list (when the
  // store's list changed) and the tray's tooltip up to date.
  // The window calls it every second while it is shown, and the tray when its image changes.
  void Refresh();

  // After the event loop has ended: hides the window, stops the server, saves changed settings.
  void ShutDown();

 private:
  // Starts the server on the port field and waits, bounded, until it listens. A field the port
  // rule refuses (common/port_field.h), or a server that cannot listen, is refused with a box
  // saying why; the window is then shown and stays. True when the server listens (or is still
  // opening its port).
  bool StartFromPortField();
  void RefuseStart(const std::string& reason, const std::string& boxText);
  void StopFromCommand();

  MainWindowView* view_;
  ProgramOps ops_;
  uint64_t rowsGeneration_ = 0;  // the store's generation the dictionary rows show
  bool trayAvailable_ = true;
  bool startedUp_ = false;
  std::string stoppedReason_;  // why the last start failed; empty after a stop or a start
  // The field saved at the end: what the user typed, unless a start on that text failed to
  // listen, in which case the last field that served (or the one read) is kept.
  std::string failedField_;
  std::string goodField_;
};

}  // namespace kanadamari

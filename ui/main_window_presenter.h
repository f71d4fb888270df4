#pragma once

#include <string>

#include "server/query_stats.h"
#include "settings/settings.h"

class DictionaryStore;

// The decisions of the main window, the tray icon and the hotkey, free of any toolkit: the Qt
// window forwards its events here and this class tells it what to show.

// What the main window drives: settings and server, over the program's dictionary list. Tests
// substitute fakes.
struct ProgramOps {
  // The list the server answers from and the list dialog edits; outlives the window.
  DictionaryStore* store = nullptr;
  int (*loadSettings)(void* owner, DictionaryStore* store, std::string* portField);
  SettingsSave (*saveSettings)(const DictionaryStore& store, const std::string& portField);
  int (*startServer)(DictionaryStore* store, const std::string& portField);
  void (*stopServer)();
  int (*isServerRunning)();
  QueryStatsSnapshot (*queryStats)();
  // After a failed loadSettings: the text of a box that says what to fix, or empty when the
  // window (and any dictionary box already shown) says enough.
  std::string (*settingsProblemText)();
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
  virtual void ShowAndActivate() = 0;
  virtual void HideWindow() = 0;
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
  // Returns true when both succeeded and the window stays hidden; otherwise shows it.
  bool StartUp();

  // A button or menu command by its identifier (ui/ids.h); unknown ones do nothing.
  void OnCommand(int commandId);
  // The close box hides the window; so does Escape released in one of the hooked controls.
  void OnCloseRequest();
  void OnEscapeReleasedInControl();
  void OnHotkey(int hotkeyId);
  // Only the release of the left button opens the tray menu.
  void OnTrayEvent(TrayEvent event);

  // Refreshes the start button's label and the statistics, then shows and raises the window.
  void ShowMainWindow();

  // After the event loop has ended: hides the window, stops the server, saves changed settings.
  void ShutDown();

 private:
  MainWindowView* view_;
  // Starts the server on the port field, refusing with a box a field that would serve port 0.
  bool StartFromPortField();

  ProgramOps ops_;
};

#pragma once

namespace kanadamari {

// Identifiers of the windows, controls, commands, menus and hotkeys. The numbers are the ones the
// program has always used, so that logs and tests can name a control by its number.

enum DialogId {
  kMainWindowDialog = 1,
  kDictionaryListDialog = 4,
};

enum MenuId {
  kTrayMenu = 2,
};

enum ControlId {
  kStatisticsText = 8192,
  kStatusText = 8193,
  kExitButton = 12293,  // the window's "終了", where no tray shows the menu
  kTesterButton = 12294,
  kDictionaryTable = 16386,
  kTesterField = 16387,
  kTesterResults = 16388,
  kTesterNote = 8194,
  kAutostartBox = 12295,
  kEditButton = 12289,
  kStartButton = 12291,
  kStopButton = 12292,
  kDefaultPortButton = 773,
  kPortField = 16385,
  kDictionaryListBox = 16384,
  kAddButton = 12305,
  kDeleteButton = 12306,
  kUpButton = 12307,
  kDownButton = 12308,
  kEntryField = 16389,      // the field beside the file chooser where an entry is typed
  kAddTypedButton = 12309,  // adds the typed entry
};

enum CommandId {
  kCommandOk = 1,
  kCommandCancel = 2,
  kCommandSettings = 20480,
  kCommandExit = 20481,
  kCommandStart = 20482,  // the tray menu's "起動"
  kCommandStop = 20483,   // the tray menu's "停止"
};

enum HotkeyId {
  kShowWindowHotkey = 3,
};

}  // namespace kanadamari

/*
 * Decides what a command, tray event, hotkey or close request leads to and has the view and the
 * program's operations carry it out. Starts, whether from StartUp, the start button or the tray
 * menu, go through StartFromPortField, and its failures through RefuseStart. Refresh reads the
 * server and store anew and pushes the result to window and tray together. stoppedReason_ explains
 * a failed start in the status line, while goodField_ and failedField_ decide which port ShutDown
 * saves.
 */
#include "ui/main_window_presenter.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/log.h"
#include "common/port_field.h"
#include "dict/dictionary_store.h"
#include "settings/message_box.h"
#include "ui/ids.h"
#include "ui/statistics_text.h"
#include "ui/status_text.h"

namespace kanadamari {

namespace {

// Opening a port takes milliseconds; the bound keeps a stuck start from freezing the window.
constexpr int kListenWaitMs = 3000;

std::string CannotListenText(uint16_t port) {
  return "ポート " + std::to_string(port) +
         " で待ち受けできません。\n"
         "ほかのプログラムが使っているか、1024 未満のポートで特権が要ります。\n"
         "ポート番号を変えて「起動」を押してください。";
}

}  // namespace

bool MainWindowPresenter::StartUp() {
  // Set first: from here on, losing the tray shows the window.
  startedUp_ = true;
  view_->SetAutostartChecked(ops_.autostartEnabled());
  const SettingsLoad loaded = ops_.loadSettings(view_->Owner(), ops_.store);
  // Without a "SKK-PORT" line the field keeps what it holds.
  if (loaded.hasPortLine) view_->SetPortFieldText(loaded.portField);
  // The fallback for ShutDown if no start on this or another port works.
  goodField_ = view_->PortFieldText();
  if (loaded.Ok() && StartFromPortField()) {
    if (trayAvailable_) {
      Refresh();
    } else {
      ShowMainWindow();
    }
    return true;
  }
  // A refused start has already shown its own reason and box, so only a failed load, after which
  // no start was tried, is explained here.
  if (!loaded.Ok()) {
    stoppedReason_ = "設定を直して「起動」を押してください";
    std::string problem = ops_.settingsProblemText(loaded);
    if (!problem.empty()) ShowMessageBox(view_->Owner(), problem, kErrorCaption);
  }
  ShowMainWindow();
  return false;
}

void MainWindowPresenter::RefuseStart(const std::string& reason, const std::string& boxText) {
  // Stored before ShowMainWindow, whose Refresh puts it in the status line.
  stoppedReason_ = reason;
  ShowMainWindow();
  ShowMessageBox(view_->Owner(), boxText, kErrorCaption);
  Refresh();
}

bool MainWindowPresenter::StartFromPortField() {
  std::string field = view_->PortFieldText();
  uint16_t port = 0;
  if (!ParsePort(field, &port)) {
    ops_.stopServer();  // as every start does, refused or not
    RefuseStart("ポート番号が正しくありません", kPortRuleText);
    return false;
  }
  if (!ops_.startServer(ops_.store, port)) {
    RefuseStart("サーバーを起動できません", "サーバーを起動できません。");
    return false;
  }
  // Only kEnded is a failure. A server still opening its port when the wait runs out counts as
  // started.
  if (ops_.waitForServerReady(kListenWaitMs) == ServerReady::kEnded) {
    ops_.stopServer();
    // Remembered for ShutDown: if 1178 served and 80 then failed, leaving 80 in the field saves
    // 1178, while retyping 8080 saves 8080.
    failedField_ = field;
    RefuseStart("ポート " + std::to_string(port) + " で待ち受けできません", CannotListenText(port));
    return false;
  }
  stoppedReason_.clear();
  goodField_ = field;
  failedField_.clear();
  return true;
}

void MainWindowPresenter::StopFromCommand() {
  ops_.stopServer();
  // A stop on request leaves no failure to report.
  stoppedReason_.clear();
  Refresh();
}

void MainWindowPresenter::OnCommand(int commandId) {
  switch (commandId) {
    case kDefaultPortButton:
      view_->SetPortFieldText("1178");
      break;
    case kEditButton:
      view_->RunDictionaryListDialog();
      Refresh();
      break;
    case kStartButton:
      // Only success hides the window; a failed start has just shown it with the reason.
      if (StartFromPortField()) {
        Refresh();
        if (trayAvailable_) view_->HideWindow();
      }
      break;
    case kCommandStart:
      // From the tray the window stays as it is, unless the start failed and shows it.
      if (StartFromPortField()) Refresh();
      break;
    case kStopButton:
    case kCommandStop:
      StopFromCommand();
      break;
    case kCommandSettings:
      ShowMainWindow();
      break;
    case kTesterButton:
      if (ops_.store != nullptr) {
        // The temporary from Current() lives until the whole statement ends, so it outlasts the
        // lookup.
        view_->SetTesterResult(LookUpForTester(*ops_.store->Current(), view_->TesterText()));
      }
      break;
    case kCommandExit:
    case kExitButton:
      view_->EndEventLoop();
      break;
    default:
      break;
  }
}

void MainWindowPresenter::SetTrayAvailable(bool available) {
  if (!available) LogLine("no system tray: the window stays shown, and its 終了 ends kanadamari");
  trayAvailable_ = available;
  view_->SetExitButtonVisible(!available);
  if (!available && startedUp_) ShowMainWindow();
}

void MainWindowPresenter::OnAutostartToggled(bool enabled) {
  if (ops_.setAutostart(enabled)) return;
  // Copied at once, since the calls below may change errno.
  const int error = errno;
  view_->SetAutostartChecked(!enabled);
  ShowMessageBox(view_->Owner(),
                 std::string(enabled ? "ログイン時の起動を設定できません: "
                                     : "ログイン時の起動を取り消せません: ") +
                     std::strerror(error),
                 kErrorCaption);
}

void MainWindowPresenter::OnCloseRequest() {
  // Hidden with no tray, the window could only come back through the hotkey or a new launch.
  if (trayAvailable_) {
    view_->HideWindow();
  } else {
    view_->MinimizeWindow();
  }
}

void MainWindowPresenter::OnEscapeReleasedInControl() {
  OnCloseRequest();
}

void MainWindowPresenter::OnHotkey(int hotkeyId) {
  if (hotkeyId == kShowWindowHotkey) ShowMainWindow();
}

void MainWindowPresenter::OnTrayEvent(TrayEvent event) {
  if (event == TrayEvent::kLeftRelease) view_->ShowTrayMenu();
}

void MainWindowPresenter::Refresh() {
  ServerState state;
  state.running = ops_.serverRunning();
  state.port = state.running ? ops_.boundPort() : 0;
  state.addresses = state.running ? ops_.listeningAddresses() : std::string();
  if (ops_.store != nullptr) {
    // Read before the list: if the list changes between the two calls, the older number makes the
    // next Refresh show it again. The other order could leave stale rows under a new number.
    uint64_t generation = ops_.store->Generation();
    SnapshotRef snapshot = ops_.store->Current();
    state.answering = snapshot->Answering();
    state.listed = static_cast<int>(snapshot->entries.size());
    // Only a changed list is shown anew, so a selection or scroll survives the refreshes.
    if (generation != rowsGeneration_) {
      view_->SetDictionaryRows(DictionaryRows(*snapshot));
      rowsGeneration_ = generation;
    }
  }
  const std::string startLabel = state.running ? "再起動" : "起動";
  view_->SetStartButtonText(startLabel);
  view_->SetStatisticsText(FormatStatistics(ops_.queryStats()));
  view_->SetStatusText(FormatStatusLine(state, stoppedReason_));
  view_->SetTrayState(FormatTrayToolTip(state), startLabel, state.running);
}

void MainWindowPresenter::ShowMainWindow() {
  Refresh();
  view_->ShowAndActivate();
}

void MainWindowPresenter::ShutDown() {
  // Hiding the window also ends its timed refreshes before the server goes away.
  view_->HideWindow();
  ops_.stopServer();
  std::string field = view_->PortFieldText();
  // A port that could not be listened on is not made the next start's.
  if (!failedField_.empty() && field == failedField_) field = goodField_;
  ops_.saveSettings(*ops_.store, field);
}

}  // namespace kanadamari

#include "ui/main_window_presenter.h"

#include <cstdint>

#include "common/port_field.h"
#include "settings/message_box.h"
#include "ui/ids.h"
#include "ui/statistics_text.h"

bool MainWindowPresenter::StartUp() {
  std::string portField = view_->PortFieldText();
  int loaded = ops_.loadSettings(view_->Owner(), ops_.store, &portField);
  view_->SetPortFieldText(portField);
  if (loaded == 1 && StartFromPortField()) return true;
  if (loaded != 1) {
    std::string problem = ops_.settingsProblemText();
    if (!problem.empty()) ShowMessageBox(view_->Owner(), problem, kPortErrorCaption);
  }
  ShowMainWindow();
  return false;
}

bool MainWindowPresenter::StartFromPortField() {
  std::string field = view_->PortFieldText();
  uint32_t port = 0;
  // The server listens on the low 16 bits; 0 there would let the system pick a port at random.
  if (ParsePortField(field, &port) && (port & 0xFFFF) == 0) {
    ops_.stopServer();  // as every start does, refused or not
    ShowMessageBox(view_->Owner(), kPortZeroText, kPortErrorCaption);
    return false;
  }
  return ops_.startServer(ops_.store, field) == 1;
}

void MainWindowPresenter::OnCommand(int commandId) {
  switch (commandId) {
    case kDefaultPortButton:
      view_->SetPortFieldText("1178");
      break;
    case kEditButton:
      view_->RunDictionaryListDialog();
      break;
    case kStartButton:
      if (StartFromPortField()) view_->HideWindow();
      break;
    case kStopButton:
      ops_.stopServer();
      break;
    case kCommandSettings:
      ShowMainWindow();
      break;
    case kCommandExit:
      view_->EndEventLoop();
      break;
    default:
      break;
  }
}

void MainWindowPresenter::OnCloseRequest() {
  view_->HideWindow();
}

void MainWindowPresenter::OnEscapeReleasedInControl() {
  view_->HideWindow();
}

void MainWindowPresenter::OnHotkey(int hotkeyId) {
  if (hotkeyId == kShowWindowHotkey) ShowMainWindow();
}

void MainWindowPresenter::OnTrayEvent(TrayEvent event) {
  if (event == TrayEvent::kLeftRelease) view_->ShowTrayMenu();
}

void MainWindowPresenter::ShowMainWindow() {
  view_->SetStartButtonText(ops_.isServerRunning() == 1 ? "再起動" : "起動");
  view_->SetStatisticsText(FormatStatistics(ops_.queryStats()));
  view_->ShowAndActivate();
}

void MainWindowPresenter::ShutDown() {
  view_->HideWindow();
  ops_.stopServer();
  ops_.saveSettings(*ops_.store, view_->PortFieldText());
}

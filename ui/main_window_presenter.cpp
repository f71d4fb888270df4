#include "ui/main_window_presenter.h"

#include "ui/ids.h"
#include "ui/statistics_text.h"

bool MainWindowPresenter::StartUp() {
  std::string portField = view_->PortFieldText();
  int loaded = ops_.loadSettings(view_->Owner(), &portField);
  view_->SetPortFieldText(portField);
  if (loaded == 1 && ops_.startServer(view_->PortFieldText()) == 1) return true;
  ShowMainWindow();
  return false;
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
      if (ops_.startServer(view_->PortFieldText()) == 1) view_->HideWindow();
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
  ops_.saveSettings(view_->PortFieldText());
}

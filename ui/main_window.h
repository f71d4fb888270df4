#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "ui/dictionary_list_dialog.h"
#include "ui/main_window_presenter.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace kanadamari {

// The main window: port field, start and stop, the dictionary list editor, the statistics and
// the status line, refreshed every second while shown; beside them the dictionaries with their
// state and a lookup tester. It hides rather than closes; the program
// ends through EndEventLoop.
class MainWindow : public QDialog, public MainWindowView {
 public:
  // `endEventLoop` ends the program's event loop (tests pass a recorder).
  MainWindow(const ProgramOps& ops, std::function<void()> endEventLoop);

  MainWindowPresenter& presenter() { return presenter_; }
  // Where the tray menu opens from; set by the tray icon.
  void SetTrayMenuHandler(std::function<void()> showMenu) { showTrayMenu_ = std::move(showMenu); }
  // Where the tray's state goes (tooltip, menu labels); set by the tray icon.
  using TrayStateHandler = std::function<void(const std::string& toolTip,
                                              const std::string& startLabel, bool stopEnabled)>;
  void SetTrayStateHandler(TrayStateHandler handler) { trayState_ = std::move(handler); }
  // The file-open dialog the dictionary list editor uses (tests inject one).
  void SetFileChooser(DictionaryListDialog::FileChooser chooser) { chooser_ = std::move(chooser); }

  // MainWindowView
  void* Owner() override { return static_cast<QWidget*>(this); }
  std::string PortFieldText() const override;
  void SetPortFieldText(const std::string& text) override;
  void SetStartButtonText(const std::string& text) override;
  void SetStatisticsText(const std::string& text) override;
  void SetStatusText(const std::string& text) override;
  void SetAutostartChecked(bool checked) override;
  void SetDictionaryRows(const std::vector<DictionaryRow>& rows) override;
  std::string TesterText() const override;
  void SetTesterResult(const TesterResult& result) override;
  void SetTrayState(const std::string& toolTip, const std::string& startLabel,
                    bool stopEnabled) override;
  void ShowAndActivate() override;
  void HideWindow() override;
  void MinimizeWindow() override;
  void SetExitButtonVisible(bool visible) override;
  void RunDictionaryListDialog() override;
  void ShowTrayMenu() override;
  void EndEventLoop() override { endEventLoop_(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QPushButton* AddButton(int id, const char* text, const DialogRect& rect);
  void CreateControls();
  void CreateListAndTester();

  MainWindowPresenter presenter_;
  DictionaryStore* store_;
  std::function<void()> endEventLoop_;
  std::function<void()> showTrayMenu_;
  TrayStateHandler trayState_;
  QTimer* refresh_ = nullptr;  // runs while the window is shown
  DictionaryListDialog::FileChooser chooser_;
  std::string chooserDirectory_;  // where the file chooser last picked a dictionary
  BaseUnits base_;
  QLineEdit* portField_ = nullptr;
  QPushButton* startButton_ = nullptr;
  QPushButton* exitButton_ = nullptr;
  QLabel* statistics_ = nullptr;
  QLabel* status_ = nullptr;
  QCheckBox* autostart_ = nullptr;
  QTreeWidget* dictionaries_ = nullptr;
  QLineEdit* testerField_ = nullptr;
  QTreeWidget* testerResults_ = nullptr;
  QLabel* testerNote_ = nullptr;
  bool placed_ = false;
};

}  // namespace kanadamari

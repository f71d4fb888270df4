/*
 * Builds the window's controls and carries events between them and the presenter. Clicks, Enter,
 * released Escape and close requests go to presenter_, which decides and answers through the
 * MainWindowView overrides below. Positions are in dialog units, so the font must be set and
 * measured before a control is made. A timer that runs between showEvent and hideEvent calls the
 * presenter's Refresh; tray output goes through handlers that may still be unset.
 */
#include "ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include "common/tray.h"
#include "common/version.h"
#include "ui/dialog_font.h"
#include "ui/escape_release_filter.h"
#include "ui/icon_images.h"
#include "ui/ids.h"

namespace kanadamari {

namespace {

constexpr int kRefreshIntervalMs = 1000;

template <typename Widget>
Widget* Place(Widget* widget, const DialogRect& rect, const BaseUnits& base) {
  PlaceInDialogUnits(widget, rect, base);
  return widget;
}

}  // namespace

// The presenter gets `this` while the window is still being built, which works because its
// constructor only stores the pointer. The chooser lambda reaches chooserDirectory_, a member
// built after chooser_, only when a dialog calls it.
MainWindow::MainWindow(const ProgramOps& ops, std::function<void()> endEventLoop)
    : presenter_(this, ops),
      store_(ops.store),
      endEventLoop_(std::move(endEventLoop)),
      chooser_([this](QWidget* owner, std::string* path) {
        return ChooseDictionaryFile(owner, &chooserDirectory_, path);
      }) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(QStringLiteral("kanadamari Ver. " KANADAMARI_VERSION));
  setWindowIcon(IconImage(kIconProgram));
  setFont(DialogFont());
  // The sizes and places below are worked out from base_, so it follows setFont and comes before
  // setFixedSize and CreateControls.
  base_ = BaseUnitsOfFont(font());
  setFixedSize(DialogSize(369, 174, base_));
  CreateControls();
  refresh_ = new QTimer(this);
  refresh_->setInterval(kRefreshIntervalMs);
  connect(refresh_, &QTimer::timeout, this, [this] { presenter_.Refresh(); });
}

// The identifier serves twice: as the object name by which the button can be found, and as the
// command that a click hands to OnCommand.
QPushButton* MainWindow::AddButton(int id, const char* text, const DialogRect& rect) {
  auto* button = Place(new QPushButton(QString::fromUtf8(text), this), rect, base_);
  button->setObjectName(QString::number(id));
  // Buttons in a QDialog are auto-default, and a focused one would take over Enter from the start
  // button.
  button->setAutoDefault(false);
  connect(button, &QPushButton::clicked, this, [this, id] { presenter_.OnCommand(id); });
  return button;
}

void MainWindow::CreateControls() {
  // The group boxes come first so that they lie beneath the controls they frame.
  Place(new QGroupBox(QStringLiteral("設定"), this), {6, 6, 111, 71}, base_);
  Place(new QGroupBox(this), {5, 79, 112, 42}, base_);
  Place(new QLabel(QStringLiteral("辞書リスト"), this), {13, 19, 42, 8}, base_);
  QPushButton* edit = AddButton(kEditButton, "編集", {60, 17, 31, 14});
  Place(new QLabel(QStringLiteral("ポート番号"), this), {13, 39, 44, 8}, base_);
  portField_ = Place(new QLineEdit(this), {60, 36, 30, 12}, base_);
  portField_->setObjectName(QString::number(kPortField));
  portField_->setAlignment(Qt::AlignRight);
  QPushButton* standard = AddButton(kDefaultPortButton, "標準", {92, 35, 20, 14});
  startButton_ = AddButton(kStartButton, "起動", {23, 55, 34, 18});
  startButton_->setDefault(true);
  QPushButton* stop = AddButton(kStopButton, "停止", {64, 55, 34, 18});
  statistics_ = Place(new QLabel(this), {11, 86, 100, 32}, base_);
  statistics_->setObjectName(QString::number(kStatisticsText));
  statistics_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_ = Place(new QLabel(this), {6, 160, 357, 10}, base_);
  status_->setObjectName(QString::number(kStatusText));
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  autostart_ =
      Place(new QCheckBox(QStringLiteral("ログイン時に起動"), this), {6, 126, 111, 10}, base_);
  autostart_->setObjectName(QString::number(kAutostartBox));
  // Only the user's clicks: the presenter setting the box back after a failure is no toggle.
  connect(autostart_, &QCheckBox::clicked, this,
          [this](bool checked) { presenter_.OnAutostartToggled(checked); });
  exitButton_ = AddButton(kExitButton, "終了", {84, 140, 33, 14});
  // Matches the presenter's initial belief that a tray is there; SetExitButtonVisible changes it.
  exitButton_->hide();

  CreateListAndTester();

  // One filter, owned by the window, serves the five controls below; a control not in this list
  // gets no Escape handling from it.
  auto* filter = new EscapeReleaseFilter([this] { presenter_.OnEscapeReleasedInControl(); }, this);
  for (QWidget* control : {static_cast<QWidget*>(edit), static_cast<QWidget*>(startButton_),
                           static_cast<QWidget*>(stop), static_cast<QWidget*>(standard),
                           static_cast<QWidget*>(portField_)}) {
    control->installEventFilter(filter);
  }
}

namespace {

// The last column takes what the others leave; `fixedWidth` > 0 gives the first a width of its
// own (a column of names, shortened in the middle, the tooltip holding all).
QTreeWidget* NewTable(QWidget* parent, int id, const QStringList& headers, int fixedWidth) {
  auto* table = new QTreeWidget(parent);
  table->setObjectName(QString::number(id));
  table->setHeaderLabels(headers);
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setTextElideMode(Qt::ElideMiddle);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // This call sets every column, so it must precede the ones for single columns; the columns exist
  // only since setHeaderLabels.
  table->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  table->header()->setSectionResizeMode(headers.size() - 1, QHeaderView::Stretch);
  if (fixedWidth > 0) {
    table->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    table->header()->resizeSection(0, fixedWidth);
  }
  return table;
}

// A list entry as the narrow tables show it: its file's name (the tooltip holds the whole path).
QString ShortName(const std::string& path) {
  // "/a/b/SKK.L" becomes "SKK.L"; a path ending in a slash has an empty last section and is shown
  // whole.
  QString full = QString::fromStdString(path);
  QString name = full.section(QLatin1Char('/'), -1);
  return name.isEmpty() ? full : name;
}

}  // namespace

// Runs after base_ is set, as the first column's 60 dialog units are turned into pixels here. The
// column order must match the cells filled in by SetDictionaryRows and SetTesterResult.
void MainWindow::CreateListAndTester() {
  Place(new QGroupBox(QStringLiteral("辞書"), this), {123, 6, 240, 71}, base_);
  dictionaries_ =
      Place(NewTable(this, kDictionaryTable,
                     {QStringLiteral("辞書"), QStringLiteral("種類"), QStringLiteral("文字コード"),
                      QStringLiteral("語数"), QStringLiteral("状態")},
                     DialogSize(60, 0, base_).width()),
            {128, 16, 230, 56}, base_);
  Place(new QGroupBox(QStringLiteral("引いてみる"), this), {123, 79, 240, 77}, base_);
  testerField_ = Place(new QLineEdit(this), {128, 90, 176, 12}, base_);
  testerField_->setObjectName(QString::number(kTesterField));
  testerField_->setPlaceholderText(QStringLiteral("読み (かな、または abbrev)"));
  AddButton(kTesterButton, "引く", {308, 89, 50, 14});
  testerResults_ =
      Place(NewTable(this, kTesterResults, {QStringLiteral("候補"), QStringLiteral("辞書")}, 0),
            {128, 105, 230, 38}, base_);
  testerNote_ = Place(new QLabel(this), {128, 145, 230, 9}, base_);
  testerNote_->setObjectName(QString::number(kTesterNote));
}

void MainWindow::SetDictionaryRows(const std::vector<DictionaryRow>& rows) {
  // Clearing deletes the old items and with them the selection, so the presenter calls this only
  // for a changed list. The new items belong to the table, which is passed as their parent.
  dictionaries_->clear();
  for (const DictionaryRow& row : rows) {
    auto* item = new QTreeWidgetItem(
        dictionaries_, {ShortName(row.path), QString::fromStdString(row.kind),
                        QString::fromStdString(row.encoding), QString::fromStdString(row.entries),
                        QString::fromStdString(row.state)});
    item->setToolTip(0, QString::fromStdString(row.path));
    // The state column takes the leftover width and may be cut short; its tooltip has the full
    // text.
    item->setToolTip(4, item->text(4));
    item->setTextAlignment(3, Qt::AlignRight);
  }
}

std::string MainWindow::TesterText() const {
  // Trimming lets a stray space at either end pass, where LookUpForTester would refuse it.
  return testerField_->text().trimmed().toStdString();
}

void MainWindow::SetTesterResult(const TesterResult& result) {
  testerResults_->clear();
  for (const TesterCandidate& candidate : result.candidates) {
    auto* item = new QTreeWidgetItem(
        testerResults_, {QString::fromStdString(candidate.word), ShortName(candidate.from)});
    item->setToolTip(1, QString::fromStdString(candidate.from));
  }
  // Set even when empty, so the note of an earlier lookup goes away.
  testerNote_->setText(QString::fromStdString(result.note));
}

std::string MainWindow::PortFieldText() const {
  return portField_->text().toStdString();
}

void MainWindow::SetPortFieldText(const std::string& text) {
  portField_->setText(QString::fromStdString(text));
}

void MainWindow::SetStartButtonText(const std::string& text) {
  startButton_->setText(QString::fromStdString(text));
}

void MainWindow::SetStatisticsText(const std::string& text) {
  statistics_->setText(QString::fromStdString(text));
}

void MainWindow::SetAutostartChecked(bool checked) {
  autostart_->setChecked(checked);
}

void MainWindow::SetStatusText(const std::string& text) {
  status_->setText(QString::fromStdString(text));
}

void MainWindow::SetTrayState(const std::string& toolTip, const std::string& startLabel,
                              bool stopEnabled) {
  // Before the tray icon sets its handler the state is dropped; a later Refresh sends it again.
  if (trayState_) trayState_(toolTip, startLabel, stopEnabled);
}

void MainWindow::ShowAndActivate() {
  if (!placed_) {
    // Centred on the screen the first time; later where the user left it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // On a 1920 by 1080 area at the origin a 600 by 400 window goes to 660, 340: centre 959, 539
      // less 299, 199.
      move(screen->availableGeometry().center() - rect().center());
    }
    placed_ = true;
  }
  show();
  // show() alone does not bring forward a window that is already visible.
  raise();
  activateWindow();
}

void MainWindow::HideWindow() {
  hide();
}

void MainWindow::MinimizeWindow() {
  showMinimized();
}

void MainWindow::SetExitButtonVisible(bool visible) {
  exitButton_->setVisible(visible);
}

void MainWindow::RunDictionaryListDialog() {
  DictionaryListDialog dialog(this, store_, chooser_);
  // exec() runs an event loop of its own, so the refresh timer goes on firing while the dialog is
  // open.
  dialog.exec();
}

void MainWindow::ShowTrayMenu() {
  if (showTrayMenu_) showTrayMenu_();
}

// Keys arrive here when the focused control has not used them. Return and Escape are kept from
// QDialog, whose own Escape handling would reject the dialog and so hide it.
void MainWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The start button is the default button, whichever control has the focus, but for the
      // tester's field, where Enter looks the reading up.
      if (focusWidget() == testerField_) {
        presenter_.OnCommand(kTesterButton);
      } else {
        startButton_->click();
      }
      break;
    case Qt::Key_Escape:
      // Escape on the window itself does nothing; the controls hide it on release.
      break;
    default:
      QDialog::keyPressEvent(event);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event stops Qt from closing the window; the presenter then hides or minimizes it,
  // depending on the tray.
  event->ignore();
  presenter_.OnCloseRequest();
}

void MainWindow::showEvent(QShowEvent* event) {
  // The first tick comes a full interval later, so ShowMainWindow refreshes before it shows the
  // window.
  refresh_->start();
  QDialog::showEvent(event);
}

void MainWindow::hideEvent(QHideEvent* event) {
  refresh_->stop();
  QDialog::hideEvent(event);
}

}  // namespace kanadamari

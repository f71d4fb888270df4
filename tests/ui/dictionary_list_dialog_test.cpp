/*
 * Drives the real Qt dialog through its buttons, keys and list box, over a real dictionary store
 * and with a queue of prepared paths in place of the file chooser. The dialog tests open it on the
 * store's list, edit the rows, and some then leave by OK or by a way of cancelling to see whether
 * the store's list was replaced. The later tests call the file chooser, the Qt translations and
 * the message box handler without this dialog. The diagnostics sink and the message box handler
 * are shared by the whole process, so a test that sets one has to put it back.
 */
#include "ui/dictionary_list_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>
#include <deque>
#include <thread>
#include <vector>

#include "common/log.h"
#include "dict/dictionary_store.h"
#include "settings/message_box.h"
#include "ui/file_chooser.h"
#include "ui/ids.h"
#include "ui/list_box.h"
#include "ui/qt_message_box.h"
#include "ui/qt_translations.h"
#include "widget_test_support.h"

namespace kanadamari {

// Qt Test runs each private slot as a test, apart from init and cleanup, which it calls before and
// after every one. All tests share one object, so whatever they keep in its members must be made
// anew in init.
class DictionaryListDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<DictionaryStore> store;
  std::deque<std::string> choices;

  std::unique_ptr<DictionaryListDialog> Open() {
    // The callback reads choices when a button is clicked, not when the dialog is made, so a test
    // may fill the queue after Open.
    auto dialog = std::make_unique<DictionaryListDialog>(nullptr, store.get(),
                                                         [this](QWidget*, std::string* p) {
                                                           if (choices.empty()) return false;
                                                           *p = choices.front();
                                                           choices.pop_front();
                                                           return true;
                                                         });
    // show() returns at once, where exec() would block until the dialog ended and leave the test
    // no chance to drive it.
    dialog->show();
    return dialog;
  }
  // The dialog's controls carry their numeric id, written in decimal, as object name; that is how
  // the tests find them.
  static void Click(DictionaryListDialog* dialog, int id) {
    dialog->findChild<QPushButton*>(QString::number(id))->click();
  }
  static QStringList Items(DictionaryListDialog* dialog) {
    QStringList items;
    for (int row = 0; row < dialog->listBox()->count(); ++row) {
      items << dialog->listBox()->item(row)->text();
    }
    return items;
  }
  void MakeCurrent(const std::vector<std::string>& paths) { store->Reload(paths); }
  QStringList CurrentPaths() {
    QStringList paths;
    for (const std::string& text : store->Texts()) paths << QString::fromStdString(text);
    return paths;
  }

 private slots:
  void init() {
    // Messages are dropped here; a test that wants to read them sets a sink of its own.
    SetDiagnosticSink([](const std::string&, long) {});
    dir = std::make_unique<TempDir>();
    store = std::make_unique<DictionaryStore>();
    choices.clear();
  }
  // The store goes before the directory, so that it has let go of its dictionaries when their
  // files are removed.
  void cleanup() {
    store.reset();
    dir.reset();
    SetDiagnosticSink(nullptr);
  }

  void showsTheCurrentListWithItsControls() {
    std::string a = dir->Write("a", DictionaryText({"a"}));
    MakeCurrent({a});
    auto dialog = Open();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("辞書ファイルリスト"));
    QCOMPARE(dialog->findChild<QLabel*>()->text(),
             QStringLiteral("辞書ファイル（上から検索されます）"));
    const std::pair<int, const char*> buttons[] = {
        {kAddButton, "追加"}, {kUpButton, "上へ"}, {kDownButton, "下へ"}, {kDeleteButton, "削除"}};
    for (const auto& [id, text] : buttons) {
      QCOMPARE(dialog->findChild<QPushButton*>(QString::number(id))->text(),
               QString::fromUtf8(text));
    }
    QCOMPARE(Items(dialog.get()), QStringList{QString::fromStdString(a)});
    // Opening the dialog must not close the dictionaries: the one file answers while the dialog is
    // up, and still does after it is rejected.
    QCOMPARE(store->Current()->Answering(), 1);
    dialog->reject();
    QCOMPARE(store->Current()->Answering(), 1);
  }

  // Follows one list through every edit button, checking that the selection moves with the row it
  // belongs to.
  void buttonsEditTheListInTheListBox() {
    auto dialog = Open();
    choices = {"/x", "/y", "/z"};
    for (int i = 0; i < 3; ++i) Click(dialog.get(), kAddButton);
    QCOMPARE(Items(dialog.get()), (QStringList{"/x", "/y", "/z"}));
    // Row 2 is /z. Moving it up swaps it with /y and leaves it selected in row 1.
    dialog->listBox()->setCurrentRow(2);
    Click(dialog.get(), kUpButton);
    QCOMPARE(Items(dialog.get()), (QStringList{"/x", "/z", "/y"}));
    QCOMPARE(dialog->listBox()->currentRow(), 1);
    Click(dialog.get(), kDownButton);
    Click(dialog.get(), kDownButton);  // already last: nothing
    QCOMPARE(Items(dialog.get()), (QStringList{"/x", "/y", "/z"}));
    QCOMPARE(dialog->Selected(), 2);
    // The deleted row was the last, so the selection steps back to the new last row, 1.
    Click(dialog.get(), kDeleteButton);
    QCOMPARE(Items(dialog.get()), (QStringList{"/x", "/y"}));
    QCOMPARE(dialog->Selected(), 1);
    dialog->listBox()->setCurrentRow(0);
    // Here a row follows the deleted one: /y moves up into row 0 and is selected there.
    Click(dialog.get(), kDeleteButton);
    QCOMPARE(Items(dialog.get()), (QStringList{"/y"}));
    QCOMPARE(dialog->Selected(), 0);
  }

  void anEntryTypedInTheFieldIsAddedByItsButton() {
    auto dialog = Open();
    QLineEdit* field = dialog->findChild<QLineEdit*>(QString::number(kEntryField));
    QVERIFY(field != nullptr);
    QCOMPARE(dialog->findChild<QPushButton*>(QString::number(kAddTypedButton))->text(),
             QStringLiteral("登録"));
    // The leading space is typed on purpose: the row compared below must come without it.
    QTest::keyClicks(field, " skkserv://127.0.0.1:1179");
    Click(dialog.get(), kAddTypedButton);
    QCOMPARE(Items(dialog.get()), QStringList{"skkserv://127.0.0.1:1179"});
    // The field empties once its text is in the list, so the second click finds nothing to add.
    QCOMPARE(field->text(), QString());
    Click(dialog.get(), kAddTypedButton);  // empty: nothing
    QCOMPARE(Items(dialog.get()).size(), 1);
  }

  void aWidePathMakesTheListScrollAndTheExtentStays() {
    auto dialog = Open();
    QScrollBar* bar = dialog->listBox()->horizontalScrollBar();
    QCOMPARE(bar->maximum(), 0);
    // Taken in this order, the first path fits the box and the second, with its 300 letters,
    // cannot.
    choices = {"/short", "/" + std::string(300, 'w') + "/SKK-JISYO.L"};
    Click(dialog.get(), kAddButton);
    QCOMPARE(bar->maximum(), 0);
    Click(dialog.get(), kAddButton);
    int wide = bar->maximum();
    QVERIFY(wide > 0);
    dialog->listBox()->setCurrentRow(1);
    Click(dialog.get(), kDeleteButton);
    // Deleting the wide row does not narrow the scroll range again; the extent only grows while
    // the dialog is open.
    QCOMPARE(bar->maximum(), wide);
  }

  void okWithOnlyBadFilesStaysOpenWithTheBoxes() {
    BoxRecorder recorder;
    // This text has none of a dictionary's section headers, so the file is refused although it can
    // be read.
    std::string bad = dir->Write("bad", "not a dictionary\n");
    auto dialog = Open();
    // Counts how often the dialog ends, which visibility alone would not show.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    choices = {bad};
    Click(dialog.get(), kAddButton);
    Click(dialog.get(), kCommandOk);
    QVERIFY(dialog->isVisible());
    QCOMPARE(finished.count(), 0);
    // First the warning that names the bad file, then the error that no dictionary is left; the
    // latter is the case that keeps the dialog open.
    QCOMPARE(recorder.boxes.size(), size_t(2));
    QCOMPARE(recorder.boxes[0].text, "SKK の辞書ではありません\n" + bad);
    QCOMPARE(recorder.boxes[0].caption, std::string("警告"));
    QCOMPARE(recorder.boxes[1].text, std::string("SKK の辞書が一つもありません"));
    QCOMPARE(recorder.boxes[1].caption, std::string("エラー"));
  }

  void okWithAGoodFileEndsAndReplacesTheList() {
    BoxRecorder recorder;
    std::string good = dir->Write("good", DictionaryText({"a"}));
    auto dialog = Open();
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    choices = {good};
    Click(dialog.get(), kAddButton);
    Click(dialog.get(), kCommandOk);
    // Exactly one end: OK must not finish the dialog twice.
    QCOMPARE(finished.count(), 1);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(CurrentPaths(), QStringList{QString::fromStdString(good)});
    QVERIFY(recorder.boxes.empty());
  }

  void cancelEscapeAndTheCloseBoxLeaveTheList() {
    std::string a = dir->Write("a", DictionaryText({"a"}));
    MakeCurrent({a});
    // Taken once before the loop, so each of the three ways is compared with the same starting
    // list.
    SnapshotRef before = store->Current();
    const char* ways[] = {"cancel", "escape", "close"};
    for (const char* way : ways) {
      auto dialog = Open();
      QSignalSpy finished(dialog.get(), &QDialog::finished);
      dialog->listBox()->setCurrentRow(0);
      // Leaves an edit pending; without it the test would pass even if cancelling applied the
      // rows.
      Click(dialog.get(), kDeleteButton);
      if (QByteArray(way) == "cancel") Click(dialog.get(), kCommandCancel);
      // The key goes to the list box, as it would with the focus there, and has to reach the
      // dialog from its child.
      if (QByteArray(way) == "escape") QTest::keyClick(dialog->listBox(), Qt::Key_Escape);
      if (QByteArray(way) == "close") dialog->close();
      QCOMPARE(finished.count(), 1);
      QVERIFY2(store->Current() == before, way);
    }
  }

  void theFileDialogOffersEveryFileFromTheRoot() {
    std::string file = dir->Write("SKK-JISYO", DictionaryText({"a"}));
    QString title, filterText, directory;
    QStringList modelFilters;
    // Set up before the call below, which blocks while the chooser is open; the function runs
    // during that time and has to close it.
    AnswerModal([&](QWidget* modal) {
      auto* chooser = qobject_cast<QFileDialog*>(modal);
      if (chooser == nullptr) return;
      title = chooser->windowTitle();
      // Read before setDirectory further down changes it, since this is the start directory under
      // test.
      directory = chooser->directory().absolutePath();
      // These object names belong to the file dialog that Qt draws itself. A native one has no
      // such children, and the strings would stay empty and fail the compares.
      if (auto* combo = chooser->findChild<QComboBox*>("fileTypeCombo")) {
        filterText = combo->currentText();
      }
      if (auto* model = chooser->findChild<QFileSystemModel*>())
        modelFilters = model->nameFilters();
      // Typed into the name field, as a user would.
      chooser->setDirectory(QString::fromStdString(dir->path()));
      if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit")) name->setText("SKK-JISYO");
      // QFileDialog declares accept protected, so it is invoked by name through the meta-object.
      QMetaObject::invokeMethod(chooser, "accept");
    });
    std::string chosen, last;
    QVERIFY(ChooseDictionaryFile(nullptr, &last, &chosen));
    QVERIFY(!AnswerTimedOut());
    QCOMPARE(title, QStringLiteral("SKK 辞書ファイルを選択"));
    // The expected start depends on the machine: the dictionary directory where it exists,
    // otherwise the root.
    QCOMPARE(directory, QFileInfo(QString::fromUtf8(kDictionaryDirectory)).isDir()
                            ? QString::fromUtf8(kDictionaryDirectory)
                            : QStringLiteral("/"));
    QCOMPARE(filterText, QStringLiteral("SKK Jisyo file(*.*)"));
    // The pattern shown to the user is *.*, but the model must filter by * so that names without a
    // dot, such as SKK-JISYO, are listed.
    QCOMPARE(modelFilters, QStringList{"*"});
    QCOMPARE(chosen, file);

    // The directory of the chosen file comes back in last, which the next call takes as its start.
    QCOMPARE(last, dir->path());
    // The next one starts where the last file was chosen.
    AnswerModal([&](QWidget* modal) {
      directory = qobject_cast<QFileDialog*>(modal)->directory().absolutePath();
      qobject_cast<QDialog*>(modal)->reject();
    });
    // Rejecting the chooser makes the call return false.
    QVERIFY(!ChooseDictionaryFile(nullptr, &last, &chosen));
    QCOMPARE(directory, QString::fromStdString(dir->path()));
  }

  // Qt's own button texts follow the UI language where Qt's catalogue is installed.
  void qtsOwnStringsAreTranslated() {
    QTranslator translator;
    if (!InstallQtTranslations(QCoreApplication::instance(), &translator,
                               QLocale(QLocale::Japanese))) {
      QSKIP("no qtbase_ja catalogue (qt6-translations-l10n)");
    }
    QString cancel = QCoreApplication::translate("QPlatformTheme", "Cancel");
    // Removed before the compare, because a failing QCOMPARE returns from the test at once.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(cancel, QStringLiteral("キャンセル"));
  }

  void messageBoxesHaveTheTextCaptionAndOnlyOk() {
    InstallQtMessageBoxHandler();
    QString text, caption;
    // Starts with a value the box must not have, so that the NoIcon check proves the icon was
    // really read.
    QMessageBox::Icon icon = QMessageBox::Warning;
    QMessageBox::StandardButtons buttons;
    AnswerModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) return;
      text = box->text();
      caption = box->windowTitle();
      icon = box->icon();
      buttons = box->standardButtons();
      // The click also closes the box; until then ShowMessageBox does not return.
      box->button(QMessageBox::Ok)->click();
    });
    ShowMessageBox(nullptr, "SKK の辞書が一つもありません", "エラー");
    // The handler is taken out before the checks, since a failed check would skip anything after
    // it.
    SetMessageBoxHandler(nullptr);
    QVERIFY(!AnswerTimedOut());
    QCOMPARE(text, QStringLiteral("SKK の辞書が一つもありません"));
    QCOMPARE(caption, QStringLiteral("エラー"));
    QCOMPARE(icon, QMessageBox::NoIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  // No widget may be made off the UI thread: such a box is a line of the diagnostics sink.
  void messageBoxesOffTheUiThreadAreLogged() {
    std::vector<std::string> logged;
    SetDiagnosticSink([&](const std::string& message, long) { logged.push_back(message); });
    InstallQtMessageBoxHandler();
    // Joining at once means the thread has finished writing to logged before it is read.
    std::thread([] { ShowMessageBox(nullptr, "SKK の辞書が一つもありません", "エラー"); }).join();
    SetMessageBoxHandler(nullptr);
    // The sink above refers to the local vector, so it has to be replaced before the test returns.
    SetDiagnosticSink([](const std::string&, long) {});
    QCOMPARE(logged, std::vector<std::string>{"エラー: SKK の辞書が一つもありません"});
  }
};

// Returns 0 when every test passed. The tests make widgets, so a QApplication must exist before
// this is called.
int RunDictionaryListDialogTests(int argc, char** argv) {
  DictionaryListDialogTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "dictionary_list_dialog_test.moc"

}  // namespace kanadamari

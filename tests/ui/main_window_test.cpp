/*
 * Drives the real window, tray icon, settings, dictionary store and server together with simulated
 * clicks and keys, then checks what the window shows and what a client gets over TCP. Every test
 * gets a fresh set of these objects and a temporary directory for its files. Tests that depend on
 * settings write them first and then call StartUp, while others show the window directly and type
 * a port. Widgets and menu actions are found by their numeric ids, which serve as object names.
 */
#include "ui/main_window.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/tray.h"
#include "common/version.h"
#include "dict/dictionary_store.h"
#include "server/server.h"
#include "settings/settings.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_env.h"
#include "ui/dictionary_list_dialog.h"
#include "ui/ids.h"
#include "ui/program_ops.h"
#include "ui/tray_icon.h"
#include "widget_test_support.h"

namespace kanadamari {

// Qt Test runs each private slot as a test, with init before it and cleanup after it. A failed
// check returns from the slot at once, but cleanup still runs.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Declared in the order init creates them: the window works on the settings, store and server
  // through raw pointers, and the tray icon on the window, so each must outlive what comes after
  // it.
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<DictionaryStore> store;
  std::unique_ptr<Server> server;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<TrayIcon> tray;
  // Counts the calls of the callback that the window gets for ending the event loop, so a test can
  // see an exit without a loop being ended.
  int loopEnds = 0;
  int port = 0;

  // Gives null when no child has both this id as its object name and the type T, so a wrong type
  // looks the same as a missing widget.
  template <typename T>
  T* Control(int id) {
    return window->findChild<T*>(QString::number(id));
  }
  // Writes to the path that init gave to the settings object; the content has to be in place
  // before StartUp reads it.
  void WriteSettings(const std::string& content) { dir->Write("kanadamari.ini", content); }
  // Its two readings answer with themselves, so "1a " gets "1/a/", while "c" stays free as a
  // reading that is not found.
  std::string Dictionary() { return dir->Write("jisyo", DictionaryText({"a", "b"})); }

 private slots:
  void init() {
    // Discards diagnostics, which the tests for failing starts would otherwise add to the test
    // output.
    SetDiagnosticSink([](const std::string&, long) {});
    dir = std::make_unique<TempDir>();
    settings = std::make_unique<Settings>(dir->path() + "/kanadamari.ini");
    store = std::make_unique<DictionaryStore>();
    server = std::make_unique<Server>();
    loopEnds = 0;
    port = FreeTcpPort();
    window = std::make_unique<MainWindow>(
        RealProgramOps(settings.get(), store.get(), server.get(), SharedTestEnv()),
        [this] { ++loopEnds; });
    tray = std::make_unique<TrayIcon>(window.get());
    // The offscreen platform has no tray host; these tests are about the window beside one.
    tray->OnTrayAvailability(true);
    // Leaves an empty settings file rather than none, so a test about a missing file has to remove
    // it.
    WriteSettings("");
  }
  void cleanup() {
    // The server goes first, while the store its thread answers from still exists; the rest
    // follows in reverse order of creation.
    server->Stop();
    tray.reset();
    window.reset();
    server.reset();
    store.reset();
    settings.reset();
    dir.reset();
    // Reset last, so that messages from taking the objects down are still discarded.
    SetDiagnosticSink(nullptr);
  }

  void showsEveryControlWithItsText() {
    QCOMPARE(window->windowTitle(), QStringLiteral("kanadamari Ver. " KANADAMARI_VERSION));
    const std::pair<int, const char*> buttons[] = {{kEditButton, "編集"},
                                                   {kDefaultPortButton, "標準"},
                                                   {kStartButton, "起動"},
                                                   {kStopButton, "停止"}};
    for (const auto& [id, text] : buttons) {
      QPushButton* button = Control<QPushButton>(id);
      QVERIFY2(button != nullptr, text);
      QCOMPARE(button->text(), QString::fromUtf8(text));
      // Only the start button may be the default one. An auto-default button with the focus would
      // take Enter for itself in a dialog, and Enter could then press the stop button.
      QCOMPARE(button->isDefault(), id == kStartButton);
      QVERIFY(!button->autoDefault());
    }
    QLineEdit* field = Control<QLineEdit>(kPortField);
    QVERIFY(field != nullptr);
    QVERIFY(field->text().isEmpty());
    QVERIFY(field->alignment() & Qt::AlignRight);
    QVERIFY(Control<QLabel>(kStatisticsText) != nullptr);
    QStringList labels;
    for (QLabel* label : window->findChildren<QLabel*>()) labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("辞書リスト")));
    QVERIFY(labels.contains(QStringLiteral("ポート番号")));
    QVERIFY(!window->isVisible());
    // QSKIP returns from the test, so the checks that hold for any font come before it and run
    // everywhere.
    if (QFontInfo(window->font()).family() != QStringLiteral("IPAGothic")) {
      QSKIP("the pixel layout below is the one of IPAGothic (fonts-ipafont-gothic)");
    }
    QCOMPARE(window->size(), QSize(554, 283));
    QCOMPARE(Control<QLineEdit>(kPortField)->geometry(), QRect(90, 59, 45, 19));
    QCOMPARE(Control<QPushButton>(kStartButton)->geometry(), QRect(35, 89, 51, 30));
  }

  void startUpWithCompleteSettingsStaysHiddenAndServes() {
    WriteSettings("SKK-JISYO=" + Dictionary() + "\nSKK-PORT=" + std::to_string(port) + "\n");
    QVERIFY(window->presenter().StartUp());
    QVERIFY(!window->isVisible());
    QVERIFY(server->Running());
    // The QTRY macro runs the event loop until the values match, for up to 10 seconds, which gives
    // a tray update delivered through events time to arrive.
    QTRY_COMPARE_WITH_TIMEOUT(tray->image(), int(kIconRunning), 10000);
    // In the skkserv protocol "1", a reading and a space ask for candidates; a reply that starts
    // with "1" carries them, one with "4" means none.
    QCOMPARE(AskServer(port, "1a "), std::string("1/a/\n"));
  }

  void startUpWithoutSettingsShowsTheWindowToCorrectThem() {
    // Takes away the empty file from init, so that loading itself fails instead of finding a file
    // without entries.
    std::filesystem::remove(dir->path() + "/kanadamari.ini");
    QVERIFY(!window->presenter().StartUp());
    QVERIFY(window->isVisible());
    QVERIFY(Control<QLineEdit>(kPortField)->text().isEmpty());
    QCOMPARE(tray->image(), int(kIconStopped));
    // Only fills the port field; the server is started by a separate command.
    Control<QPushButton>(kDefaultPortButton)->click();
    QCOMPARE(Control<QLineEdit>(kPortField)->text(), QStringLiteral("1178"));
  }

  void startAndStopButtonsDriveTheServer() {
    // Shown first, so that the window being hidden after the click can only come from the start.
    window->presenter().ShowMainWindow();
    Control<QLineEdit>(kPortField)->setText(QString::number(port));
    Control<QPushButton>(kStartButton)->click();
    QVERIFY(!window->isVisible());
    QVERIFY(server->Running());
    QTRY_COMPARE_WITH_TIMEOUT(tray->image(), int(kIconRunning), 10000);
    // The version text is free to change, so any nonempty reply to command "2" will do.
    QVERIFY(!AskServer(port, "2").empty());

    // A successful start from the button hid the window. Showing it again refreshes the button's
    // label, which now offers a restart.
    window->presenter().ShowMainWindow();
    QCOMPARE(Control<QPushButton>(kStartButton)->text(), QStringLiteral("再起動"));
    Control<QPushButton>(kStopButton)->click();
    QVERIFY(!server->Running());
    QTRY_COMPARE_WITH_TIMEOUT(tray->image(), int(kIconStopped), 10000);
    // Stopping leaves the window open, unlike a successful start from the button.
    QVERIFY(window->isVisible());
    window->presenter().ShowMainWindow();
    QCOMPARE(Control<QPushButton>(kStartButton)->text(), QStringLiteral("起動"));
  }

  void startWithABadPortKeepsTheWindowShown() {
    window->presenter().ShowMainWindow();
    // The field is refused as a whole; reading only its leading digits would start a server on
    // port 12.
    Control<QLineEdit>(kPortField)->setText(QStringLiteral("12x"));
    Control<QPushButton>(kStartButton)->click();
    QVERIFY(window->isVisible());
    QVERIFY(!server->Running());
  }

  // The port is held by another socket: the server thread cannot listen and ends. The start
  // says so in a box, the window stays with the reason in its status line, and nothing runs.
  void aStartOnATakenPortShowsABoxAndKeepsTheWindow() {
    int held = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(held >= 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    // Lets the bind succeed even if connections from an earlier use of the port linger. It does
    // not let another socket share the port, because on Linux a listening socket still blocks a
    // second bind.
    setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    QCOMPARE(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(listen(held, 1), 0);
    // Limits the server to loopback, where the held socket is, so that it has no other interface
    // left to listen on.
    WriteSettings("SKK-JISYO=" + Dictionary() + "\nSKK-PORT=" + std::to_string(port) +
                  "\nSKK-LISTEN=loopback\n");
    // Has to exist before StartUp, whose failure raises the first box.
    BoxRecorder recorder;
    QVERIFY(!window->presenter().StartUp());
    QVERIFY(window->isVisible());
    QVERIFY(!server->Running());
    QCOMPARE(recorder.boxes.size(), size_t(1));
    const std::string expected = "ポート " + std::to_string(port) + " で待ち受けできません";
    QVERIFY(recorder.boxes[0].text.find(expected) != std::string::npos);
    // The dictionary counts as answering although no server runs: the store opened it before the
    // port failed.
    QCOMPARE(Control<QLabel>(kStatusText)->text(),
             QString::fromStdString("停止中: " + expected + "、辞書 1 / 1 が応答"));
    // The port is still held, so trying again must report the failure anew instead of staying
    // silent.
    Control<QPushButton>(kStartButton)->click();
    QVERIFY(window->isVisible());
    QCOMPARE(recorder.boxes.size(), size_t(2));
    // Frees the port. The same button then succeeds, which shows that the failed starts left
    // nothing behind that blocks a later one.
    close(held);
    Control<QPushButton>(kStartButton)->click();
    QVERIFY(!window->isVisible());
    QVERIFY(server->Running());
    QCOMPARE(tray->icon()->toolTip(),
             QString::fromStdString("kanadamari: 動作中 (ポート " + std::to_string(port) + ")"));
  }

  // The tray menu starts and stops the server, and the status line follows while shown.
  void theTrayMenuStartsAndStops() {
    window->presenter().ShowMainWindow();
    Control<QLineEdit>(kPortField)->setText(QString::number(port));
    QAction* start = tray->menu()->findChild<QAction*>(QString::number(kCommandStart));
    QAction* stop = tray->menu()->findChild<QAction*>(QString::number(kCommandStop));
    start->trigger();
    QVERIFY(server->Running());
    // A start from the menu leaves an open window open, whereas the same start from the window's
    // button hides it.
    QVERIFY(window->isVisible());
    QVERIFY(stop->isEnabled());
    QCOMPARE(start->text(), QStringLiteral("再起動"));
    // Compared only up to the parenthesis, since the addresses after it depend on where the server
    // could listen.
    QVERIFY(
        Control<QLabel>(kStatusText)
            ->text()
            .startsWith(QString::fromStdString("動作中: ポート " + std::to_string(port) + " (")));
    stop->trigger();
    QVERIFY(!server->Running());
    // The comma directly after the state means that no reason is given; a failed start would put a
    // colon and the reason there.
    QVERIFY(Control<QLabel>(kStatusText)->text().startsWith(QStringLiteral("停止中、")));
    QVERIFY(!stop->isEnabled());
  }

  void enterStartsTheServerWhereverTheFocusIs() {
    const int focusIds[] = {kPortField, kStopButton};
    for (int id : focusIds) {
      // The first pass leaves a server running. Stopping it makes the final check prove that this
      // key press started one.
      server->Stop();
      window->presenter().ShowMainWindow();
      Control<QLineEdit>(kPortField)->setText(QString::number(port));
      QWidget* focus = window->findChild<QWidget*>(QString::number(id));
      // With the focus on the stop button this also checks that Enter goes to the default button
      // and not to the focused one.
      QTest::keyClick(focus, Qt::Key_Return);
      QVERIFY2(!window->isVisible(), qPrintable(QString::number(id)));
      QVERIFY(server->Running());
    }
  }

  void escapeReleasedInAControlHidesButNotOnTheWindow() {
    const int hooked[] = {kEditButton, kStartButton, kStopButton, kDefaultPortButton, kPortField};
    for (int id : hooked) {
      window->presenter().ShowMainWindow();
      // keyClick sends a press and a release to the same widget, the pair that hides the window.
      QTest::keyClick(window->findChild<QWidget*>(QString::number(id)), Qt::Key_Escape);
      QVERIFY2(!window->isVisible(), qPrintable(QString::number(id)));
    }
    window->presenter().ShowMainWindow();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(window->isVisible());
    // The label is not among the hooked controls, so Escape there must do nothing, as on the
    // window itself.
    QTest::keyClick(Control<QLabel>(kStatisticsText), Qt::Key_Escape);
    QVERIFY(window->isVisible());
    // A release whose press went elsewhere, as after closing the tray menu with Escape.
    QTest::keyRelease(Control<QLineEdit>(kPortField), Qt::Key_Escape);
    QVERIFY(window->isVisible());
  }

  // A tray host that goes away leaves the window as the way in: it is shown with "終了".
  void withoutATrayHostTheWindowShowsAndEndsTheProgram() {
    WriteSettings("SKK-JISYO=" + Dictionary() + "\nSKK-PORT=" + std::to_string(port) + "\n");
    QVERIFY(window->presenter().StartUp());
    QVERIFY(!window->isVisible());
    // isVisible would be false for any child of a hidden window; isVisibleTo tells whether the
    // button would appear once the window does.
    QVERIFY(!Control<QPushButton>(kExitButton)->isVisibleTo(window.get()));
    // The window was hidden with the server running; with the tray gone the program could no
    // longer be reached, so this call must show it.
    tray->OnTrayAvailability(false);
    QVERIFY(window->isVisible());
    QPushButton* exit = Control<QPushButton>(kExitButton);
    QVERIFY(exit->isVisible());
    QCOMPARE(exit->text(), QStringLiteral("終了"));
    exit->click();
    QCOMPARE(loopEnds, 1);
  }

  // The list shows each dictionary with its state; Enter in the tester's field looks the reading
  // up (it does not start the server) and names the dictionary of each candidate.
  void theWindowListsTheDictionariesAndTestsALookup() {
    std::string path = Dictionary();
    // A path that was never written, so the table has one answering row and one with an error.
    std::string missing = dir->path() + "/missing";
    WriteSettings("SKK-JISYO=" + path + "\nSKK-JISYO=" + missing +
                  "\nSKK-PORT=" + std::to_string(port) + "\n");
    QVERIFY(window->presenter().StartUp());
    window->presenter().ShowMainWindow();
    auto* table = Control<QTreeWidget>(kDictionaryTable);
    QCOMPARE(table->topLevelItemCount(), 2);
    // The row shows the bare file name to stay short, and the tooltip holds the full path. Column
    // 3 is the entry count and column 4 the state.
    QCOMPARE(table->topLevelItem(0)->text(0), QStringLiteral("jisyo"));
    QCOMPARE(table->topLevelItem(0)->toolTip(0), QString::fromStdString(path));
    QCOMPARE(table->topLevelItem(0)->text(3), QStringLiteral("2"));
    QCOMPARE(table->topLevelItem(0)->text(4), QStringLiteral("応答中"));
    QCOMPARE(table->topLevelItem(1)->text(4), QStringLiteral("辞書ファイルがありません"));

    // Stopped so that an accidental start by Enter would be noticed. It also shows that the tester
    // reads the store and needs no server.
    server->Stop();
    auto* field = Control<QLineEdit>(kTesterField);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("b"));
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(!server->Running());
    QVERIFY(window->isVisible());
    auto* results = Control<QTreeWidget>(kTesterResults);
    QCOMPARE(results->topLevelItemCount(), 1);
    QCOMPARE(results->topLevelItem(0)->text(0), QStringLiteral("b"));
    QCOMPARE(results->topLevelItem(0)->text(1), QStringLiteral("jisyo"));
    // The earlier search left one row, so a count of 0 proves that a miss clears the old results.
    field->setText(QStringLiteral("zz"));
    Control<QPushButton>(kTesterButton)->click();
    QCOMPARE(results->topLevelItemCount(), 0);
    QCOMPARE(Control<QLabel>(kTesterNote)->text(), QStringLiteral("見つかりません"));
  }

  // The check box writes and removes the autostart entry in the configuration directory.
  void startAtLoginWritesAndRemovesTheAutostartEntry() {
    const std::string config = dir->path() + "/config";
    // Sends the entry into the temporary directory and keeps the test away from the user's own
    // autostart settings. It must be in force before the box is clicked.
    ScopedEnvironment environment("XDG_CONFIG_HOME", config.c_str());
    const std::string entry = config + "/autostart/kanadamari.desktop";
    window->presenter().ShowMainWindow();
    auto* box = Control<QCheckBox>(kAutostartBox);
    QCOMPARE(box->text(), QStringLiteral("ログイン時に起動"));
    QVERIFY(!box->isChecked());
    // Neither the configuration directory nor its autostart directory exists yet, so the click has
    // to create both.
    box->click();
    QVERIFY(box->isChecked());
    QVERIFY(ReadWholeFile(entry).find("\nExec=\"") != std::string::npos);
    box->click();
    QVERIFY(!box->isChecked());
    // The entry must be gone, not just emptied or marked as disabled.
    QVERIFY(access(entry.c_str(), F_OK) != 0);
  }

  void closeBoxHidesAndTheProgramGoesOn() {
    window->presenter().ShowMainWindow();
    // close returns false because the window refuses the close event and hides itself instead.
    QVERIFY(!window->close());
    QVERIFY(!window->isVisible());
    QCOMPARE(loopEnds, 0);
  }

  void statisticsAreRefreshedWhileTheWindowIsShown() {
    WriteSettings("SKK-JISYO=" + Dictionary() + "\nSKK-PORT=" + std::to_string(port) + "\n");
    QVERIFY(window->presenter().StartUp());
    // StartUp is followed by a wait until the port listens, so that the first request cannot come
    // too early.
    QCOMPARE(server->WaitUntilReady(10000), ServerReady::kListening);
    window->presenter().ShowMainWindow();
    QLabel* statistics = Control<QLabel>(kStatisticsText);
    const QString zero =
        QStringLiteral("総問い合せ数 0\n見つかった数 0\n見つからなかった数 0\nヒット率 0 %");
    // With no requests the rate is shown as 0 %, so the division by a total of zero has to be
    // avoided.
    QCOMPARE(statistics->text(), zero);
    QCOMPARE(AskServer(port, "1a "), std::string("1/a/\n"));
    QCOMPARE(AskServer(port, "1b "), std::string("1/b/\n"));
    // The third reading is in no dictionary: 2 found out of 3 gives 66 %, rounded down from 66.67.
    QCOMPARE(AskServer(port, "1c "), std::string("4\n"));
    // Nothing shows the window again here, so the new numbers can only come from its own periodic
    // refresh.
    QTRY_COMPARE_WITH_TIMEOUT(
        statistics->text(),
        QStringLiteral("総問い合せ数 3\n見つかった数 2\n見つからなかった数 1\nヒット率 66 %"),
        10000);
  }

  void editRunsTheDictionaryListDialogModally() {
    std::string path = Dictionary();
    WriteSettings("SKK-JISYO=" + path + "\nSKK-PORT=" + std::to_string(port) + "\n");
    QVERIFY(window->presenter().StartUp());
    QCOMPARE(server->WaitUntilReady(10000), ServerReady::kListening);
    window->presenter().ShowMainWindow();
    QStringList shown;
    std::string answeredMeanwhile;
    // Set up before the click, because the click does not return until the modal dialog is closed.
    AnswerModal([&](QWidget* modal) {
      auto* dialog = dynamic_cast<DictionaryListDialog*>(modal);
      if (dialog == nullptr) return;
      for (int row = 0; row < dialog->Count(); ++row) {
        shown << QString::fromStdString(dialog->Text(row));
      }
      // This callback occupies the user interface thread, so the answer shows that the server
      // works independently of it and of the open dialog.
      answeredMeanwhile = AskServer(port, "1a ");
      // Cancelling must leave the list alone; the last request of the test checks that the
      // dictionary still answers.
      dialog->reject();
    });
    Control<QPushButton>(kEditButton)->click();
    QVERIFY(!AnswerTimedOut());
    QCOMPARE(shown, QStringList{QString::fromStdString(path)});
    QCOMPARE(answeredMeanwhile, std::string("1/a/\n"));
    QCOMPARE(AskServer(port, "1a "), std::string("1/a/\n"));
  }

  // Eight clients ask a reading of the list while the dialog is open and its edit is confirmed:
  // not one of them is answered "4"; the added dictionary answers after OK.
  void aDialogEditUnderEightAskingClientsNeverAnswersFour() {
    std::string path = Dictionary();
    std::string added = dir->Write("added", DictionaryText({"c"}));
    WriteSettings("SKK-JISYO=" + path + "\nSKK-PORT=" + std::to_string(port) + "\n");
    QVERIFY(window->presenter().StartUp());
    QCOMPARE(server->WaitUntilReady(10000), ServerReady::kListening);
    constexpr int kClients = 8;
    std::atomic<bool> done{false};
    // One counter per client, so that a single stalled client cannot hide behind the total.
    // Atomics cannot be moved, so the vector gets its full size at once.
    std::vector<std::atomic<long>> answered(kClients);
    std::vector<std::atomic<long>> wrong(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      // c is copied because the loop changes it while the thread runs; the counters and the flag
      // are shared by reference.
      clients.emplace_back([&, c] {
        for (long n = 0; !done.load() && n < 100000; ++n) {
          // Alternates between two readings that stay in the list throughout, so any other reply,
          // "4" or an empty one, counts as wrong.
          if (AskServer(port, n % 2 == 0 ? "1a " : "1b ") != (n % 2 == 0 ? "1/a/\n" : "1/b/\n")) {
            ++wrong[c];
          }
          ++answered[c];
        }
      });
    }
    // Bounded: true once every client has been answered `more` times beyond `from`.
    auto everyClientAnswered = [&](const std::vector<long>& from, long more) {
      for (int i = 0; i < 10000; ++i) {
        bool all = true;
        for (int c = 0; c < kClients; ++c) all = all && answered[c].load() >= from[c] + more;
        if (all) return true;
        // Also runs the event loop, so the window and the dialog stay alive during the wait. 10000
        // rounds of at least 1 ms make the limit about 10 seconds.
        QTest::qWait(1);
      }
      return false;
    };
    // The baseline for everyClientAnswered: only answers given after this moment count as
    // progress.
    auto snapshot = [&] {
      std::vector<long> now(kClients);
      for (int c = 0; c < kClients; ++c) now[c] = answered[c].load();
      return now;
    };
    // Replaces the file dialog, so the add button gets the prepared path without a second modal
    // window.
    window->SetFileChooser([&](QWidget*, std::string* chosen) {
      *chosen = added;
      return true;
    });
    bool askedWhileOpen = false;
    AnswerModal([&](QWidget* modal) {
      auto* dialog = dynamic_cast<DictionaryListDialog*>(modal);
      if (dialog == nullptr) return;
      // Kept in a flag and checked after the dialog closes, as a failing QVERIFY in here would
      // return only from the lambda.
      askedWhileOpen = everyClientAnswered(snapshot(), 20);
      // The new path enters the dialog's list first; OK then applies that list to the store.
      dialog->findChild<QPushButton*>(QString::number(kAddButton))->click();
      dialog->findChild<QPushButton*>(QString::number(kCommandOk))->click();
    });
    Control<QPushButton>(kEditButton)->click();
    QVERIFY(!AnswerTimedOut());
    QVERIFY(askedWhileOpen);
    // Another 20 answers for each client after the edit, so the requests span the change of the
    // list from before to after.
    QVERIFY(everyClientAnswered(snapshot(), 20));
    // The threads refer to local variables and to the server's port, so they are joined before the
    // counters are read and before cleanup stops the server.
    done.store(true);
    for (std::thread& client : clients) client.join();
    for (int c = 0; c < kClients; ++c) QCOMPARE(wrong[c].load(), 0L);
    // The added path comes after the existing one, which keeps the search order of the list.
    QCOMPARE(store->Texts(), (std::vector<std::string>{path, added}));
    // "c" is only in the added file, so this reply proves that the running server picked up the
    // new list without a restart.
    QCOMPARE(AskServer(port, "1c "), std::string("1/c/\n"));
  }
};

// Returns the value of qExec, which is 0 when every test passed. A QApplication must already
// exist, because the tests create widgets.
int RunMainWindowTests(int argc, char** argv) {
  MainWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_window_test.moc"

}  // namespace kanadamari

/*
 * Drives a TrayIcon over a real MainWindow and checks what opens its menu, what the menu items do
 * and how image changes arrive. QTest runs init and cleanup around each test slot, so every test
 * gets a new window and tray. The callback given to the window only counts in loopEnds, in place
 * of ending the program. Image changes reach the tray through the event loop, so a test must
 * process events before one can show.
 */
#include "ui/tray_icon.h"

#include <QMenu>
#include <QtTest>
#include <thread>

#include "common/log.h"
#include "common/tray.h"
#include "dict/dictionary_store.h"
#include "tests/support/test_env.h"
#include "ui/ids.h"
#include "ui/main_window.h"
#include "ui/program_ops.h"

namespace kanadamari {

namespace {

// The real operations get a null third argument, and the three that concern a server are replaced,
// so the window can ask about the server while none exists.
ProgramOps IdleOps(Settings* settings, DictionaryStore* store) {
  ProgramOps ops = RealProgramOps(settings, store, nullptr, SharedTestEnv());
  ops.stopServer = [] {};
  ops.serverRunning = [] { return false; };
  ops.queryStats = [] { return QueryStatsSnapshot{}; };
  return ops;
}

}  // namespace

class TrayIconTest : public QObject {
  Q_OBJECT

 private:
  Settings settings{std::string()};  // no file: these tests start nothing
  DictionaryStore store;
  std::unique_ptr<MainWindow> window;
  // Built from the window's raw pointer, so it is made after the window and reset before it in
  // cleanup.
  std::unique_ptr<TrayIcon> tray;
  int loopEnds = 0;

  // Menu actions carry their command id in decimal as object name; an id without an action gives
  // null.
  QAction* Action(int id) { return tray->menu()->findChild<QAction*>(QString::number(id)); }
  void CloseMenu() {
    tray->menu()->hide();
    QVERIFY(!tray->menu()->isVisible());
  }

 private slots:
  void init() {
    SetDiagnosticSink([](const std::string&, long) {});
    loopEnds = 0;
    window = std::make_unique<MainWindow>(IdleOps(&settings, &store), [this] { ++loopEnds; });
    tray = std::make_unique<TrayIcon>(window.get());
  }
  void cleanup() {
    tray.reset();
    window.reset();
    SetDiagnosticSink(nullptr);
  }

  void startsStoppedWithTipAndMenu() {
    QCOMPARE(tray->icon()->toolTip(), QStringLiteral("kanadamari: 停止中"));
    QCOMPARE(tray->image(), int(kIconStopped));
    QVERIFY(tray->icon()->contextMenu() == nullptr);
    QCOMPARE(tray->menu()->title(), QStringLiteral("メニュー"));
    QStringList texts;
    for (QAction* action : tray->menu()->actions()) texts << action->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("設定"), QStringLiteral("起動"),
                                 QStringLiteral("停止"), QStringLiteral("終了")}));
    QVERIFY(!Action(kCommandStop)->isEnabled());
  }

  void onlyAHostActivationOrALeftReleaseOpensTheMenu() {
    const QSystemTrayIcon::ActivationReason ignored[] = {
        QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::DoubleClick,
        QSystemTrayIcon::Unknown};
    for (auto reason : ignored) {
      emit tray->icon()->activated(reason);
      QVERIFY2(!tray->menu()->isVisible(), qPrintable(QString::number(reason)));
    }
    // A host that reports only activations.
    emit tray->icon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(tray->menu()->isVisible());
    CloseMenu();
  }

  void theIconWindowOpensTheMenuOnTheLeftReleaseOnly() {
    struct Case {
      QEvent::Type type;
      Qt::MouseButton button;
      bool opens;
    } cases[] = {
        {QEvent::MouseButtonPress, Qt::LeftButton, false},
        {QEvent::MouseButtonPress, Qt::RightButton, false},
        {QEvent::MouseButtonRelease, Qt::RightButton, false},
        {QEvent::MouseButtonRelease, Qt::MiddleButton, false},
        {QEvent::MouseButtonDblClick, Qt::LeftButton, false},
        {QEvent::MouseButtonRelease, Qt::LeftButton, true},
    };
    // Row order matters: the menu is closed only after the loop, so a row expecting false placed
    // after the left release would still see it open. The presses also set up the Trigger check
    // below.
    for (const Case& c : cases) {
      tray->OnIconMouseEvent(c.type, c.button);
      QCOMPARE(tray->menu()->isVisible(), c.opens);
    }
    CloseMenu();
    // After a press seen on the icon window, Qt's Trigger for that press is not a click.
    emit tray->icon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(!tray->menu()->isVisible());
  }

  void menuItemsShowTheWindowAndEndTheProgram() {
    Action(kCommandSettings)->trigger();
    QVERIFY(window->isVisible());
    QCOMPARE(loopEnds, 0);
    Action(kCommandExit)->trigger();
    QCOMPARE(loopEnds, 1);
  }

  void imageChangesFromAnotherThreadAreQueuedWithoutWaiting() {
    // The UI thread waits for the other thread, as Server::Stop waits for the server thread.
    std::thread server([] { SetTrayIcon(kIconRunning); });
    // This thread runs no events while it joins, so a SetTrayIcon that waited for the UI thread
    // would hang here. The change is still queued afterwards, until QTRY_COMPARE processes events.
    server.join();
    QCOMPARE(tray->image(), int(kIconStopped));
    QTRY_COMPARE_WITH_TIMEOUT(tray->image(), int(kIconRunning), 10000);
    SetTrayIcon(kIconStopped);
    QTRY_COMPARE_WITH_TIMEOUT(tray->image(), int(kIconStopped), 10000);
  }

  void imageChangesAfterRemovalDoNothing() {
    tray.reset();
    SetTrayIcon(kIconRunning);
    // Lets anything still queued run while no tray exists; the second call does the same for the
    // new tray, which must keep its starting image.
    QCoreApplication::processEvents();
    tray = std::make_unique<TrayIcon>(window.get());
    QCoreApplication::processEvents();
    QCOMPARE(tray->image(), int(kIconStopped));
  }
};

int RunTrayIconTests(int argc, char** argv) {
  TrayIconTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tray_icon_test.moc"

}  // namespace kanadamari

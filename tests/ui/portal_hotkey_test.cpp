#include "ui/portal_hotkey.h"

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "common/log.h"

namespace kanadamari {

// The Wayland hotkey against a fake GlobalShortcuts portal on a private bus that the test
// starts: the shortcut is asked for as Super+S, and the portal's activation shows the window.
class PortalHotkeyTest : public QObject {
  Q_OBJECT

 private:
  QProcess bus;
  QProcess portal;
  QString address;
  QTemporaryDir dir;

  // A bus of the test's own that starts no services: a portal installed on the machine is
  // never activated by it.
  bool StartBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !dir.isValid()) return false;
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("<busconfig><type>session</type><listen>unix:dir=" + dir.path().toUtf8() +
               "</listen><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
    file.close();
    bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
    if (!bus.waitForStarted(10000)) return false;
    for (int i = 0; i < 100 && !bus.canReadLine(); ++i) bus.waitForReadyRead(100);
    address = QString::fromUtf8(bus.readLine()).trimmed();
    return !address.isEmpty();
  }

 private slots:
  void init() {
    SetDiagnosticSink([](const std::string&, long) {});
  }
  void cleanup() {
    for (QProcess* process : {&portal, &bus}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->kill();
      process->waitForFinished(10000);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("portal-test"));
    SetDiagnosticSink(nullptr);
  }

  void theShortcutIsBoundAndItsActivationShowsTheWindow() {
    if (!StartBus()) QSKIP("no dbus-daemon");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    portal.setProcessEnvironment(environment);
    portal.start(QStringLiteral(KANADAMARI_FAKE_PORTAL), QStringList());
    QVERIFY(portal.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(portal.canReadLine(), 10000);
    QCOMPARE(portal.readLine().trimmed(), QByteArray("ready"));

    QDBusConnection connection =
        QDBusConnection::connectToBus(address, QStringLiteral("portal-test"));
    QVERIFY(connection.isConnected());
    int shown = 0;
    PortalHotkey hotkey(connection, [&] { ++shown; });
    QVERIFY(hotkey.Request());
    QTRY_VERIFY_WITH_TIMEOUT(portal.canReadLine(), 10000);
    QCOMPARE(portal.readLine().trimmed(), QByteArray("bound show-window LOGO+s"));
    QCOMPARE(shown, 0);
    portal.write("activate\n");
    QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 10000);
  }

  // A bus without a portal: the request says so and nothing is waited for.
  void withoutAPortalTheRequestIsRefusedAtOnce() {
    if (!StartBus()) QSKIP("no dbus-daemon");
    QDBusConnection connection =
        QDBusConnection::connectToBus(address, QStringLiteral("portal-test"));
    QVERIFY(connection.isConnected());
    PortalHotkey hotkey(connection, [] {});
    QVERIFY(!hotkey.Request());
  }
};

int RunPortalHotkeyTests(int argc, char** argv) {
  PortalHotkeyTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "portal_hotkey_test.moc"

}  // namespace kanadamari

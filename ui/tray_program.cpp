#include "ui/tray_program.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>
#include <QLocale>
#include <QSessionManager>
#include <QTranslator>
#include <cstdlib>
#include <memory>

#include "common/log.h"
#include "common/tray.h"
#include "dict/dictionary_store.h"
#include "dict/store_follower.h"
#include "settings/message_box.h"
#include "settings/settings.h"
#include "ui/hotkey.h"
#include "ui/icon_images.h"
#include "ui/ids.h"
#include "ui/instance_door_watch.h"
#include "ui/main_window.h"
#include "ui/portal_hotkey.h"
#include "ui/program_ops.h"
#include "ui/program_signals.h"
#include "ui/qt_message_box.h"
#include "ui/qt_translations.h"
#include "ui/tray_icon.h"

namespace kanadamari {

namespace {

// Set once the program is to end; a request made while a start-up message box ran its own
// loop must still end the program.
bool g_endRequested = false;

void EndEventLoop() {
  g_endRequested = true;
  QCoreApplication::exit(0);
}

// A dictionary replaced or rewritten on disk was reopened by itself (or kept, when it failed).
// On the follower's thread; the log takes its own lock.
void LogFollowed(const StoreChange& change) {
  LogLine("dictionary changed: " + DescribeChange(change));
}

// Only a bus the session names is used: connecting without one could launch a bus of its own.
bool SessionBusKnown() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] != '\0' &&
         QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"));
}

}  // namespace

int RunTrayProgram(int argc, char** argv, Settings* settings, DictionaryStore* store,
                   Server* server, const std::string& doorPath) {
  g_endRequested = false;
  QApplication app(argc, argv);
  // The window hides rather than closes; only "終了" ends the program.
  app.setQuitOnLastWindowClosed(false);
  app.setApplicationName(QStringLiteral("kanadamari"));
  app.setWindowIcon(IconImage(kIconProgram));
  InstallQtMessageBoxHandler();
  QTranslator qtStrings;
  InstallQtTranslations(&app, &qtStrings, QLocale::system());
  ProgramSignals signalWatch(EndEventLoop, [settings, store] { settings->Reload(store); });
#if QT_CONFIG(sessionmanager)
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                   [](QSessionManager&) { EndEventLoop(); });
#endif

  MainWindow window(RealProgramOps(settings, store, server, DefaultEnv()), EndEventLoop);
  int code = 0;
  {
    TrayIcon tray(&window);
    // Open before the start-up, whose message boxes run event loops of their own: a second
    // launch meanwhile is answered by them.
    std::unique_ptr<InstanceDoorWatch> door;
    if (!doorPath.empty()) {
      door = std::make_unique<InstanceDoorWatch>(
          doorPath, [&window] { window.presenter().ShowMainWindow(); });
    }
    window.presenter().StartUp();
    auto showByHotkey = [&window] { window.presenter().OnHotkey(kShowWindowHotkey); };
    GlobalHotkey hotkey(showByHotkey);
    std::unique_ptr<PortalHotkey> portal;
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
      hotkey.Grab();
    } else if (SessionBusKnown()) {
      // Wayland: only the desktop may give a global shortcut.
      portal = std::make_unique<PortalHotkey>(QDBusConnection::sessionBus(), showByHotkey);
      portal->Request();
    } else {
      LogLine(
          "hotkey Super+S: no X11 display and no session bus for the desktop portal; "
          "the window is shown by a second launch of kanadamari-tray");
    }
    StoreFollower follower(store, LogFollowed);
    int error = 0;
    if (!follower.Watching(&error)) {
      LogDiagnostic(
          "cannot follow the dictionaries: a dictionary changed on disk is served anew "
          "after SIGHUP or the list dialog's OK",
          error);
    }
    if (!g_endRequested) code = app.exec();
    window.presenter().ShutDown();
  }
  SetMessageBoxHandler(nullptr);
  return code;
}

}  // namespace kanadamari

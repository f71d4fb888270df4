// A stand-in for the desktop portal's GlobalShortcuts interface on a private session bus, for
// the hotkey test: it answers CreateSession and BindShortcuts as the portal does (a reply with
// the Request path, then that Request's Response signal), prints "ready" and then
// "bound <id> <preferred trigger>" for each shortcut bound, and emits Activated for the last
// bound shortcut each time "activate" is read on stdin.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <cstdio>

namespace kanadamari {

namespace {

// Serves both as the path the object is registered at and as the prefix of the session and request
// handles built below.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

class FakePortal : public QDBusVirtualObject {
 public:
  explicit FakePortal(QDBusConnection bus) : bus_(bus) {}

  QString introspect(const QString&) const override { return QString(); }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    // Returning false leaves a call on another interface, such as introspection, to Qt's own
    // handling.
    if (message.interface() != kInterface) return false;
    const QList<QVariant> arguments = message.arguments();
    QVariantMap results;
    QVariantMap options;
    if (message.member() == QStringLiteral("CreateSession") && arguments.size() == 1) {
      options = qdbus_cast<QVariantMap>(arguments[0]);
      // For a sender ":1.42" and a token "t1" the handle ends in "/session/1_42/t1". It is kept
      // because Activate must name the same session.
      session_ = kPath + QStringLiteral("/session/") + Sender(message) + QLatin1Char('/') +
                 options.value(QStringLiteral("session_handle_token")).toString();
      results.insert(QStringLiteral("session_handle"), session_);
    } else if (message.member() == QStringLiteral("BindShortcuts") && arguments.size() == 4) {
      // The list of (id, properties) structures arrives still marshalled, so it is walked by hand
      // rather than cast like the plain option maps.
      PrintShortcuts(arguments[1].value<QDBusArgument>());
      options = qdbus_cast<QVariantMap>(arguments[3]);
    } else {
      bus_.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
      return true;
    }
    // The path follows from the caller's name and its handle_token, so a client can subscribe to
    // the Response before it makes the call.
    QString request = kPath + QStringLiteral("/request/") + Sender(message) + QLatin1Char('/') +
                      options.value(QStringLiteral("handle_token")).toString();
    bus_.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    QDBusMessage response = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    // Response code 0 is success. Only CreateSession fills the results; for BindShortcuts the map
    // goes out empty.
    response << 0u << results;
    bus_.send(response);
    return true;
  }

  // Uses the session and shortcut stored by earlier calls, so it means something only after
  // CreateSession and BindShortcuts have been handled.
  void Activate() {
    QDBusMessage activated =
        QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("Activated"));
    activated << QVariant::fromValue(QDBusObjectPath(session_)) << bound_ << qulonglong(1)
              << QVariantMap();
    bus_.send(activated);
  }

 private:
  // Drops the leading colon of the unique bus name and turns dots into underscores, as object
  // paths allow neither: ":1.42" becomes "1_42".
  static QString Sender(const QDBusMessage& message) {
    return message.service().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  }

  void PrintShortcuts(const QDBusArgument& shortcuts) {
    shortcuts.beginArray();
    while (!shortcuts.atEnd()) {
      QString id;
      QVariantMap properties;
      shortcuts.beginStructure();
      shortcuts >> id >> properties;
      shortcuts.endStructure();
      // Overwritten on each pass, so the last shortcut of the list is the one Activate reports.
      bound_ = id;
      std::printf("bound %s %s\n", qPrintable(id),
                  qPrintable(properties.value(QStringLiteral("preferred_trigger")).toString()));
    }
    shortcuts.endArray();
    // Output to a pipe is buffered in blocks; without the flush a waiting reader would not see the
    // lines.
    std::fflush(stdout);
  }

  QDBusConnection bus_;
  QString session_;
  QString bound_;
};

}  // namespace

int Main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  FakePortal portal(bus);
  // The object goes on the bus before the well-known name, so whoever sees the name can already
  // reach it.
  if (!bus.registerVirtualObject(kPath, &portal) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "fake portal: cannot register on the bus\n");
    return 1;
  }
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char line[64];
    ssize_t n = read(STDIN_FILENO, line, sizeof line);
    // End of input ends the program, so closing the pipe is enough to stop it.
    if (n <= 0) {
      app.quit();
      return;
    }
    // The buffer has no terminating zero, hence the explicit length.
    if (QByteArray(line, static_cast<int>(n)).contains("activate")) portal.Activate();
  });
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  return kanadamari::Main(argc, argv);
}

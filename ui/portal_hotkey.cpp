/*
 * Asks the desktop portal over D-Bus for a global shortcut and calls pressed_ when it is
 * activated. The steps run as a chain: Request sends CreateSession, its Response signal reaches
 * OnSessionResponse, which sends BindShortcuts, and OnActivated handles the presses. Portal calls
 * are asynchronous, and their outcome arrives as a signal on a request path worked out beforehand.
 * A refusal is logged, with no further try.
 */
#include "ui/portal_hotkey.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

#include "common/log.h"

namespace kanadamari {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kShortcutId = QStringLiteral("show-window");

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

}  // namespace

}  // namespace kanadamari
// The macro must stand at global scope, which is why the namespace closes around it, and before
// the type is used in a QVariant.
Q_DECLARE_METATYPE(kanadamari::PortalShortcut)
namespace kanadamari {

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
  // Writing order sets the wire signature: a string, then a map, gives (sa{sv}).
  argument.beginStructure();
  argument << shortcut.id << shortcut.properties;
  argument.endStructure();
  return argument;
}

// Registering the type needs both directions, though this code only sends it.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.id >> shortcut.properties;
  argument.endStructure();
  return argument;
}

}  // namespace

PortalHotkey::PortalHotkey(const QDBusConnection& bus, std::function<void()> pressed)
    : bus_(bus), pressed_(std::move(pressed)) {
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
}

QString PortalHotkey::RequestPath(const QString& token) const {
  // The portal's rule: the caller's unique name without its ":", dots made underscores.
  QString sender = bus_.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  // Sender ":1.42" with the token kanadamari_bind gives a path ending in
  // "/request/1_42/kanadamari_bind".
  return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

void PortalHotkey::CallPortal(const QString& method, const QList<QVariant>& arguments) {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcuts, method);
  call.setArguments(arguments);
  // An error here means the call itself failed; whether the portal grants the wish comes later as
  // a Response signal. The watcher is a child of this object and also frees itself once finished.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [method](QDBusPendingCallWatcher* w) {
    if (w->isError()) {
      LogLine("hotkey Super+S: the desktop portal refused " + method.toStdString() + ": " +
              w->error().message().toStdString());
    }
    w->deleteLater();
  });
}

// Running, or started by the bus at the first call, as desktops start their portal.
bool PortalOnBus(const QDBusConnection& bus) {
  QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
  if (daemon == nullptr) return false;
  // A failed reply yields false here and falls through to the activatable names.
  if (daemon->isServiceRegistered(kPortalService).value()) return true;
  QDBusReply<QStringList> activatable = daemon->call(QStringLiteral("ListActivatableNames"));
  return activatable.isValid() && activatable.value().contains(kPortalService);
}

// True says only that the asking has begun; later refusals just reach the log.
bool PortalHotkey::Request() {
  if (!PortalOnBus(bus_)) {
    LogLine(
        "hotkey Super+S: no X11 display to grab it on and no desktop portal to ask; "
        "the window is shown by a second launch of kanadamari-tray");
    return false;
  }
  // Subscribed before the call, so that an answer cannot come first.
  const QString token = QStringLiteral("kanadamari_session");
  bus_.connect(kPortalService, RequestPath(token), kRequest, QStringLiteral("Response"), this,
               SLOT(OnSessionResponse(uint, QVariantMap)));
  // handle_token must be the token the Response was subscribed with, or the answer comes on
  // another path.
  QVariantMap options{{QStringLiteral("handle_token"), token},
                      {QStringLiteral("session_handle_token"), QStringLiteral("kanadamari")}};
  CallPortal(QStringLiteral("CreateSession"), {options});
  return true;
}

void PortalHotkey::OnSessionResponse(uint response, const QVariantMap& results) {
  // Zero is the portal's code for success.
  if (response != 0) {
    LogLine("hotkey Super+S: the desktop portal gave no shortcut session");
    return;
  }
  // The portal hands the session handle over as a string; BindShortcuts and the comparison in
  // OnActivated need it as an object path.
  session_ = QDBusObjectPath(results.value(QStringLiteral("session_handle")).toString());
  bus_.connect(kPortalService, kPortalPath, kShortcuts, QStringLiteral("Activated"), this,
               SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  const QString token = QStringLiteral("kanadamari_bind");
  bus_.connect(kPortalService, RequestPath(token), kRequest, QStringLiteral("Response"), this,
               SLOT(OnBindResponse(uint, QVariantMap)));
  // The preferred trigger is a wish: the desktop or the user may settle on another key, so
  // OnActivated goes by the id.
  PortalShortcut shortcut{
      kShortcutId,
      {{QStringLiteral("description"), QStringLiteral("kanadamari のウィンドウを表示")},
       {QStringLiteral("preferred_trigger"), QStringLiteral("LOGO+s")}}};
  QList<PortalShortcut> shortcuts{shortcut};
  CallPortal(QStringLiteral("BindShortcuts"),
             {QVariant::fromValue(session_), QVariant::fromValue(shortcuts), QString(),
              QVariantMap{{QStringLiteral("handle_token"), token}}});
}

void PortalHotkey::OnBindResponse(uint response, const QVariantMap&) {
  if (response != 0) LogLine("hotkey Super+S: the desktop portal did not bind the shortcut");
}

void PortalHotkey::OnActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                               const QVariantMap&) {
  // The signal subscription is not limited to one session, so both session and id are compared.
  if (session == session_ && shortcut == kShortcutId) pressed_();
}

}  // namespace kanadamari

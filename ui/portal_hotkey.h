#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace kanadamari {

// The hotkey Super+S where no X server can grab it (a Wayland session): asked of the desktop
// portal's GlobalShortcuts interface (org.freedesktop.portal.GlobalShortcuts on
// org.freedesktop.portal.Desktop) over `bus`. Everything is asynchronous: the portal may ask the
// user before it answers, and the program does not wait for that. A refusal or a missing portal
// is logged once; the program goes on without the hotkey. UI thread.
class PortalHotkey : public QObject {
  Q_OBJECT

 public:
  PortalHotkey(const QDBusConnection& bus, std::function<void()> pressed);

  // Asks for a session and then for the shortcut. False, logged, when no portal is on the bus.
  bool Request();

 private slots:
  void OnSessionResponse(uint response, const QVariantMap& results);
  void OnBindResponse(uint response, const QVariantMap& results);
  void OnActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                   const QVariantMap& options);

 private:
  // The Request object the portal answers a call made with `token` on.
  QString RequestPath(const QString& token) const;
  void CallPortal(const QString& method, const QList<QVariant>& arguments);

  QDBusConnection bus_;
  std::function<void()> pressed_;
  QDBusObjectPath session_;
};

}  // namespace kanadamari

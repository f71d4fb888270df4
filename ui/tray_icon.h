#pragma once

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <string>

class QAction;
class QMenu;

namespace kanadamari {

class MainWindow;

// The tray icon with its image (running or stopped), a tooltip that says the server's state and
// port, and its menu "メニュー" with "設定", "起動" (or "再起動"), "停止" and "終了". While it
// exists, SetTrayIcon (common/tray.h) from any thread changes its image through a queued call to
// the UI thread that never waits.
class TrayIcon : public QObject {
 public:
  // Adds the icon with the stopped image and connects it to the window's presenter.
  explicit TrayIcon(MainWindow* window);
  // Removes the icon and the SetTrayIcon hook.
  ~TrayIcon() override;

  // Shows the image and brings the tooltip and the menu up to date with the server.
  void SetImage(int iconId);
  void SetState(const std::string& toolTip, const std::string& startLabel, bool stopEnabled);
  int image() const { return image_; }
  QSystemTrayIcon* icon() { return icon_; }
  QMenu* menu() { return menu_; }

  // Opens the menu with its bottom-right corner at the last click point.
  void PopUpMenu();

  // Mouse events on the icon's own window, and activations reported by the tray host.
  void OnIconMouseEvent(QEvent::Type type, Qt::MouseButton button);
  void OnActivated(QSystemTrayIcon::ActivationReason reason);
  // A tray host appeared or went away (checked every few seconds; tests call it).
  void OnTrayAvailability(bool available);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MainWindow* window_;
  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QAction* start_;
  QAction* stop_;
  int image_ = 0;
  bool trayAvailable_ = true;
  bool sawIconPress_ = false;
  QPoint clickPoint_;
};

}  // namespace kanadamari

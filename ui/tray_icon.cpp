#include "ui/tray_icon.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <atomic>

#include "common/tray.h"
#include "ui/icon_images.h"
#include "ui/ids.h"
#include "ui/main_window.h"

namespace kanadamari {

namespace {

constexpr int kTrayWatchIntervalMs = 3000;

// The tray icon that SetTrayIcon reaches; read only on the UI thread.
TrayIcon* g_trayIcon = nullptr;

// Runs on any thread, possibly one the UI thread is waiting for: queue and return.
void QueueTrayImage(int iconId) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [iconId] {
        if (g_trayIcon != nullptr) g_trayIcon->SetImage(iconId);
      },
      Qt::QueuedConnection);
}

}  // namespace

TrayIcon::TrayIcon(MainWindow* window)
    : window_(window), icon_(new QSystemTrayIcon(this)), menu_(new QMenu()) {
  menu_->setTitle(QStringLiteral("メニュー"));
  auto addCommand = [this](int id, const QString& text) {
    QAction* action = menu_->addAction(text);
    action->setObjectName(QString::number(id));
    connect(action, &QAction::triggered, this, [this, id] { window_->presenter().OnCommand(id); });
    return action;
  };
  addCommand(kCommandSettings, QStringLiteral("設定"));
  start_ = addCommand(kCommandStart, QStringLiteral("起動"));
  stop_ = addCommand(kCommandStop, QStringLiteral("停止"));
  addCommand(kCommandExit, QStringLiteral("終了"));

  // No context menu on the icon: it would open on the right button too.
  connect(icon_, &QSystemTrayIcon::activated, this, &TrayIcon::OnActivated);
  qApp->installEventFilter(this);
  window_->SetTrayMenuHandler([this] { PopUpMenu(); });
  window_->SetTrayStateHandler(
      [this](const std::string& toolTip, const std::string& startLabel, bool stopEnabled) {
        SetState(toolTip, startLabel, stopEnabled);
      });

  icon_->setToolTip(QStringLiteral("kanadamari: 停止中"));
  stop_->setEnabled(false);
  image_ = kIconStopped;
  icon_->setIcon(IconImage(kIconStopped));
  icon_->show();
  // Qt says nothing when a tray host starts or ends (a desktop's tray extension turned off).
  auto* watch = new QTimer(this);
  watch->setInterval(kTrayWatchIntervalMs);
  connect(watch, &QTimer::timeout, this,
          [this] { OnTrayAvailability(QSystemTrayIcon::isSystemTrayAvailable()); });
  watch->start();
  trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
  window_->presenter().SetTrayAvailable(trayAvailable_);
  g_trayIcon = this;
  SetTrayIconHook(QueueTrayImage);
}

TrayIcon::~TrayIcon() {
  SetTrayIconHook(nullptr);
  g_trayIcon = nullptr;
  window_->SetTrayMenuHandler(nullptr);
  window_->SetTrayStateHandler(nullptr);
  icon_->hide();
  delete menu_;
}

void TrayIcon::SetImage(int iconId) {
  image_ = iconId;
  icon_->setIcon(IconImage(iconId));
  // The server started listening or ended by itself: the tooltip and the menu follow.
  window_->presenter().Refresh();
}

void TrayIcon::OnTrayAvailability(bool available) {
  if (available == trayAvailable_) return;
  trayAvailable_ = available;
  if (available) icon_->show();
  window_->presenter().SetTrayAvailable(available);
}

void TrayIcon::SetState(const std::string& toolTip, const std::string& startLabel,
                        bool stopEnabled) {
  icon_->setToolTip(QString::fromStdString(toolTip));
  start_->setText(QString::fromStdString(startLabel));
  stop_->setEnabled(stopEnabled);
}

void TrayIcon::PopUpMenu() {
  menu_->ensurePolished();
  QSize size = menu_->sizeHint();
  menu_->popup(clickPoint_ - QPoint(size.width(), size.height()));
}

void TrayIcon::OnIconMouseEvent(QEvent::Type type, Qt::MouseButton button) {
  const bool press = type == QEvent::MouseButtonPress;
  if (press) sawIconPress_ = true;
  clickPoint_ = QCursor::pos();
  TrayEvent event;
  if (type == QEvent::MouseButtonDblClick) {
    event = TrayEvent::kDoubleClick;
  } else if (button == Qt::LeftButton) {
    event = press ? TrayEvent::kLeftPress : TrayEvent::kLeftRelease;
  } else if (button == Qt::RightButton) {
    event = press ? TrayEvent::kRightPress : TrayEvent::kRightRelease;
  } else {
    event = press ? TrayEvent::kMiddlePress : TrayEvent::kMiddleRelease;
  }
  window_->presenter().OnTrayEvent(event);
}

void TrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
  // Where the icon is a window of ours, Qt reports Trigger on the press and the release is
  // handled in eventFilter. A tray host that reports only activations gets Trigger on its click.
  if (reason != QSystemTrayIcon::Trigger || sawIconPress_) return;
  clickPoint_ = QCursor::pos();
  window_->presenter().OnTrayEvent(TrayEvent::kLeftRelease);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
      type != QEvent::MouseButtonDblClick) {
    return false;
  }
  // The window Qt docks into an X11 tray host.
  if (!watched->inherits("QSystemTrayIconSys")) return false;
  OnIconMouseEvent(type, static_cast<QMouseEvent*>(event)->button());
  return false;
}

}  // namespace kanadamari

#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

namespace kanadamari {

// Watches the controls it is installed on: releasing Escape in a control that also received
// the press calls `released`; every Escape release in them is swallowed. A release without its
// press (closing the tray menu with Escape delivers one) does nothing.
class EscapeReleaseFilter : public QObject {
 public:
  explicit EscapeReleaseFilter(std::function<void()> released, QObject* parent = nullptr)
      : QObject(parent), released_(std::move(released)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> released_;
  QPointer<QObject> pressedIn_;
};

}  // namespace kanadamari

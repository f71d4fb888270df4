#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>

namespace kanadamari {

// The global hotkey Super+S, grabbed on the X11 root window. Where it cannot be had (no X11, or
// another client holds the key) one diagnostic is logged and the program goes on without it.
class GlobalHotkey : public QAbstractNativeEventFilter {
 public:
  explicit GlobalHotkey(std::function<void()> pressed) : pressed_(std::move(pressed)) {}
  // Releases the grab.
  ~GlobalHotkey() override;

  // True when the key was grabbed.
  bool Grab();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  std::function<void()> pressed_;
  void* connection_ = nullptr;  // xcb_connection_t of the display, while grabbed
  unsigned root_ = 0;
  unsigned char keycode_ = 0;
};

}  // namespace kanadamari

/*
 * Grabs Super+S on the X11 root window and calls back when it is pressed. Grab() finds the
 * keycode, takes the key under each lock combination, then installs the object as a native event
 * filter, through which key presses arrive. connection_ is set only after full success, so the
 * destructor reads null as nothing to release. Without XCB, Grab() only logs and fails.
 */
#include "ui/hotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>

#include "common/log.h"

namespace kanadamari {

#ifdef KANADAMARI_HAVE_XCB
#include <xcb/xcb.h>

namespace {

constexpr uint32_t kKeysymS = 0x73;  // XK_s
constexpr uint16_t kSuper = XCB_MOD_MASK_4;
// CapsLock and NumLock (Mod2) must not stop the hotkey, so every combination is grabbed.
constexpr uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                          XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// Searches the server's keyboard table for the first keycode that produces keysym in any column. 0
// means not found, which is unambiguous because X keycodes start at 8.
xcb_keycode_t KeycodeOf(xcb_connection_t* connection, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      connection, xcb_get_keyboard_mapping(connection, first, count), nullptr);
  if (reply == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  int perCode = reply->keysyms_per_keycode;
  xcb_keycode_t found = 0;
  for (int code = 0; code < count && found == 0; ++code) {
    for (int i = 0; i < perCode; ++i) {
      // The table is flat, with perCode entries for each keycode: with first 8 and perCode 4, code
      // 31 covers indexes 120 + 4 = 124 to 127 and stands for keycode 39.
      if (syms[code * perCode + i] == keysym) {
        found = static_cast<xcb_keycode_t>(first + code);
        break;
      }
    }
  }
  std::free(reply);
  return found;
}

}  // namespace

bool GlobalHotkey::Grab() {
  // Null on a platform plugin other than X11, such as Wayland.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) {
    LogDiagnostic("hotkey Super+S needs an X11 display; not available", 0);
    return false;
  }
  xcb_connection_t* connection = x11->connection();
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_keycode_t keycode = KeycodeOf(connection, kKeysymS);
  if (keycode == 0) {
    LogDiagnostic("hotkey Super+S: the keyboard has no S key", 0);
    return false;
  }
  for (uint16_t locks : kLockCombinations) {
    // The checked request waits for the server's verdict, so a refused grab is reported here and
    // not later as an event.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_grab_key_checked(connection, 1, root, kSuper | locks, keycode,
                                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    if (error != nullptr) {
      long code = error->error_code;
      std::free(error);
      // Earlier combinations may already be grabbed. Ungrabbing all four is simpler than tracking
      // them, and has no effect on a key this client does not hold.
      for (uint16_t undo : kLockCombinations)
        xcb_ungrab_key(connection, keycode, root, kSuper | undo);
      xcb_flush(connection);
      LogDiagnostic("hotkey Super+S is held by another program; not available", code);
      return false;
    }
  }
  connection_ = connection;
  root_ = root;
  keycode_ = keycode;
  QCoreApplication::instance()->installNativeEventFilter(this);
  return true;
}

GlobalHotkey::~GlobalHotkey() {
  if (connection_ == nullptr) return;
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  auto* connection = static_cast<xcb_connection_t*>(connection_);
  for (uint16_t locks : kLockCombinations)
    xcb_ungrab_key(connection, keycode_, root_, kSuper | locks);
  // XCB buffers requests, so without a flush the key could stay grabbed.
  xcb_flush(connection);
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  auto* event = static_cast<xcb_generic_event_t*>(message);
  // The top bit only marks events sent by another client; masking it leaves the event type.
  if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
  // The state also holds the lock bits, so only the Super bit is tested: 0x52, Super with CapsLock
  // and NumLock, passes.
  if (key->detail != keycode_ || key->event != root_ || (key->state & kSuper) == 0) return false;
  pressed_();
  // True keeps Qt from handling the key press as well.
  return true;
}

#else

bool GlobalHotkey::Grab() {
  LogDiagnostic("hotkey Super+S: built without XCB; not available", 0);
  return false;
}

GlobalHotkey::~GlobalHotkey() = default;

bool GlobalHotkey::nativeEventFilter(const QByteArray&, void*, qintptr*) {
  return false;
}

#endif

}  // namespace kanadamari

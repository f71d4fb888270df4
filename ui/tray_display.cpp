#include "ui/tray_display.h"

#include <cstdlib>

#ifdef KANADAMARI_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace kanadamari {

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// A DISPLAY that names no running X server (a stale variable after ssh -X, say) is common.
bool XServerAnswers() {
#ifdef KANADAMARI_HAVE_XCB
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
#else
  return true;
#endif
}

}  // namespace

bool TrayDisplayAvailable() {
  if (IsSet("QT_QPA_PLATFORM") || IsSet("WAYLAND_DISPLAY")) return true;
  return IsSet("DISPLAY") && XServerAnswers();
}

}  // namespace kanadamari

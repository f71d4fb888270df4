/*
 * Hands icon ids to one process-wide hook, read once so the null test and call agree.
 */
#include "common/tray.h"

#include <atomic>

namespace kanadamari {

namespace {
std::atomic<TrayIconHook> g_trayHook{nullptr};
}  // namespace

void SetTrayIconHook(TrayIconHook hook) {
  g_trayHook.store(hook);
}

void SetTrayIcon(int iconId) {
  TrayIconHook hook = g_trayHook.load();
  if (hook != nullptr) hook(iconId);
}

}  // namespace kanadamari

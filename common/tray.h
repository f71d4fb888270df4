#pragma once

// Icon resource identifiers shared by the server and the UI.
enum IconId {
  kIconProgram = 4096,
  kIconRunning = 4097,
  kIconStopped = 4098,
};

// Called with kIconRunning or kIconStopped, possibly from the server thread. The hook must not
// block (the UI queues the change to its own thread).
using TrayIconHook = void (*)(int iconId);

// Installs the hook; nullptr removes it. Until one is installed SetTrayIcon does nothing.
void SetTrayIconHook(TrayIconHook hook);

// Shows the given image in the tray icon through the installed hook. Safe from any thread.
void SetTrayIcon(int iconId);

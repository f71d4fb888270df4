#pragma once

namespace kanadamari {

// The program's icon images, named by what they show; the server names the tray's image and the
// UI draws it (ui/icon_images.h). The numbers are internal to one process, never stored or sent;
// 0 is no image.
enum ProgramIcon {
  kIconProgram = 1,  // the program's own icon (windows, dialogs)
  kIconRunning = 2,  // the tray while the server runs
  kIconStopped = 3,  // the tray while it does not
};

// Called with kIconRunning or kIconStopped, possibly from the server thread. The hook must not
// block (the UI queues the change to its own thread).
using TrayIconHook = void (*)(int iconId);

// Installs the hook; nullptr removes it. Until one is installed SetTrayIcon does nothing.
void SetTrayIconHook(TrayIconHook hook);

// Shows the given image in the tray icon through the installed hook. Safe from any thread.
void SetTrayIcon(int iconId);

}  // namespace kanadamari

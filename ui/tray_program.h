#pragma once

// The tray program's whole life cycle: the application, the tray icon (stopped image), the
// settings and the server, the main window (hidden when both started, shown otherwise), the
// hotkey, the event loop, and the orderly shutdown on "終了", SIGTERM, SIGINT, SIGHUP or the end
// of the desktop session: stop the server, save changed settings, remove the tray icon.
// Needs a display; call after the single-instance lock is held and the settings path is set.
// Returns the exit code (0).
int RunTrayProgram(int argc, char** argv);

#pragma once

// The tray program's whole life cycle: the application, the tray icon (stopped image), the
// settings and the server, the main window (hidden when both started, shown otherwise), the
// hotkey, the event loop, and the orderly shutdown on "終了", SIGTERM, SIGINT or the end of the
// desktop session: stop the server, save changed settings, remove the tray icon. SIGHUP makes
// the settings file's dictionary list the store's, as in the headless program; a dictionary
// changed on disk is followed by itself. `settings` is the program's settings file and `store`
// its dictionary list (empty); `server` is the program's server, none running, stopped again
// before the return; all three must outlive the call. A second launch knocking on `doorPath`
// (common/instance_door.h) shows the window; an empty path opens no door. Needs a display; call
// after the single-instance lock is held. Returns the exit code (0).
#include <string>

namespace kanadamari {

class DictionaryStore;
class Server;
class Settings;
int RunTrayProgram(int argc, char** argv, Settings* settings, DictionaryStore* store,
                   Server* server, const std::string& doorPath);

}  // namespace kanadamari

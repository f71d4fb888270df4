#pragma once

namespace kanadamari {

// The program's life cycle without a display, after the single-instance lock is taken and the
// settings path is set: settings, dictionaries, server, then signals until the end. Start-up
// failures are explained on stderr. Returns the exit status (app/exit_status.h): 0 after SIGINT,
// SIGTERM or "K", 1 when the server failed, the start-up failure's own status otherwise.
// `server` is the program's server (none running); it is started on the settings' port and
// stopped before the return. `options` holds how it runs (threads and the like); the settings
// add theirs. `store` (the program's one dictionary list, empty) is loaded from `settings` and
// served; both must outlive the call.
class DictionaryStore;
class Server;
class Settings;
struct ServerOptions;
int RunHeadless(Server* server, const ServerOptions& options, Settings* settings,
                DictionaryStore* store);

}  // namespace kanadamari

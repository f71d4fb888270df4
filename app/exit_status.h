#pragma once

namespace kanadamari {

// The headless program's exit statuses. A start-up failure that starting again cannot cure has
// a status of its own, so a service manager can tell it from a failure worth a restart: the
// systemd units list 2 to 6 in RestartPreventExitStatus=, and the man page lists them all.
enum ExitStatus : int {
  kExitStopped = 0,          // SIGINT, SIGTERM or "K"
  kExitFailed = 1,           // the server failed, or a start-up failure a retry may cure
  kExitUsage = 2,            // an unknown option or a missing option value
  kExitSettings = 3,         // the settings file is missing, unreadable or wrong
  kExitNoDictionary = 4,     // no dictionary of the list opened
  kExitAnotherInstance = 5,  // another instance of this user runs (the tray program too)
  kExitPortUnavailable = 6,  // the port is taken, or needs privilege
};

}  // namespace kanadamari

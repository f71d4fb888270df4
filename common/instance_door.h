#pragma once

#include <string>

#include "common/unique_fd.h"

namespace kanadamari {

// How a second launch of the tray program reaches the running one: a Unix stream socket beside
// the single-instance lock (so it is as private as the lock's directory). Only the holder of the
// lock listens on it; a client sends "show\n" and the tray program answers "shown\n" once its
// window is up. Every call is bounded in time; none keeps state between calls.

// The socket's path: the lock's path with ".lock" replaced by ".door".
std::string InstanceDoorPath(const std::string& lockPath);

// Removes a socket left by an earlier holder of the lock, then binds and listens on `path`
// (mode 0600), non-blocking and close-on-exec. Invalid, with errno set, on failure. Call while
// holding the lock: it is what makes removing the old socket safe.
UniqueFd OpenInstanceDoor(const std::string& path);

// The running instance's answer to a knock.
enum class DoorAnswer {
  kShown,     // a tray program showed its window
  kNoAnswer,  // nothing listens (a headless instance holds the lock), or no answer in time
};

// Connects to `path`, asks the instance to show its window and waits up to timeoutMs for it.
DoorAnswer KnockOnInstanceDoor(const std::string& path, int timeoutMs);

// On the listening side, for a connection `door` reports readable: accepts one client, reads
// its request within timeoutMs, and returns true when it asked to be shown (the caller shows the
// window, then calls AnswerShown). *client holds the connection.
bool AcceptShowRequest(int door, int timeoutMs, UniqueFd* client);
void AnswerShown(const UniqueFd& client);

}  // namespace kanadamari

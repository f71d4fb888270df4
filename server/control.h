#pragma once

#include <cstdint>
#include <string>

#include "server/server_options.h"

// Starting and stopping the server. Call from the UI (main) thread only.

// Stops a running server first, then reads `portField` by the port rule (common/port_field.h),
// or "0" for a port the system chooses (tests, benchmarks), and starts the server thread on that
// port with `options`. Returns 1 when the thread was
// created, 0 after "error port number ..." or "unable to start server thread".
int StartServer(const std::string& portField, const ServerOptions& options);
int StartServer(const std::string& portField);  // with the default options

// Wakes every loop of a running server through its stop channel and joins it; logs nothing and
// needs no connection, so a full table or a host without "localhost" stops at once. Returns when
// no server thread exists. Never holds the dictionary-list lock while waiting.
void StopServer();

// 1 while a server thread exists and has not ended, else 0.
int IsServerRunning();

// Waits up to timeoutMs until the started server is listening (returns 1) or its thread has
// ended (returns 0 with its exit code in *exitCode); -1 on timeout or when none was started.
int WaitForServerReady(int timeoutMs, int* exitCode);

// The port the running listener is actually bound to (the system's choice for port 0), 0 when
// none is listening.
uint16_t BoundPort();

// Where the running listener answers ("127.0.0.1 and ::1", "every address"; server/listener.h),
// empty when none is listening.
std::string ListeningAddresses();

// The port requested by the last server whose listener opened (0 for port 0); kept after that
// server ends.
uint16_t ListeningPort();

// Called on the server thread as its last act with its exit code (0 after "K", 1 after a
// failure). Must not block. nullptr removes it.
using ServerEndHook = void (*)(int exitCode);
void SetServerEndHook(ServerEndHook hook);

#pragma once

#include <cstdint>
#include <string>

// Starting and stopping the server thread. Call from the UI (main) thread only.

// Stops a running server first, then reads `portField` (optional leading spaces, decimal digits,
// nothing after, below 2^32) and starts the server thread on its low 16 bits. Returns 1 when the
// thread was created, 0 after "error port number" or "unable to start server thread".
int StartServer(const std::string& portField);

// Sends the stop byte; when it cannot be delivered or the thread has not ended 10000 ms later,
// logs and wakes the thread internally. Returns when no server thread exists. Never holds the
// dictionary-list lock while waiting.
void StopServer();

// 1 while a server thread exists and has not ended, else 0.
int IsServerRunning();

// Connects to the listening port at the first address of "localhost" that answers (IPv4 ones
// only while the listener is IPv4 only) and sends "K": 1 when handed over, else 0.
int SendStopRequest();

// Waits up to timeoutMs until the started server is listening (returns 1) or its thread has
// ended (returns 0 with its exit code in *exitCode); -1 on timeout or when none was started.
int WaitForServerReady(int timeoutMs, int* exitCode);

// The port the running listener is actually bound to (the system's choice for port 0), 0 when
// none is listening.
uint16_t BoundPort();

// Called on the server thread as its last act with its exit code (0 after "K", 1 after a
// failure). Must not block. nullptr removes it.
using ServerEndHook = void (*)(int exitCode);
void SetServerEndHook(ServerEndHook hook);

// Tests: how long StopServer waits after the stop byte before waking the thread (-1 restores
// the 10000 ms).
void SetStopWaitForTests(int milliseconds);

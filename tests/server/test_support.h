#pragma once

#include "dict/dictionary_store.h"

#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "tests/support/temp_dir.h"

// Makes the dictionaries at `paths` (in this order) the current list, opened.
void UseDictionaries(DictionaryStore* store, const std::vector<std::string>& paths);

// Whether this machine can bind the IPv6 loopback address.
bool HasIpv6Loopback();

// A port that was free on every address a moment ago.
uint16_t FreePort();

// Test-side socket helpers; every wait is bounded by `timeoutMs`.
UniqueFd ConnectLoopback(uint16_t port);
void SendAll(int fd, const std::string& bytes);
// Exactly `size` bytes, or fewer when the peer closes or the time runs out.
std::string ReceiveExactly(int fd, std::size_t size, int timeoutMs = 5000);
// Everything until the peer closes (or the time runs out).
std::string ReceiveUntilClosed(int fd, int timeoutMs = 5000);
// What is already readable, without waiting.
std::string ReceiveAvailable(int fd);

// Records tray images and diagnostics from any thread.
void StartRecording();
void StopRecording();
std::vector<int> RecordedIcons();
std::vector<std::string> RecordedDiagnostics();
bool Logged(const std::string& message);

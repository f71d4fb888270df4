#include "tests/server/test_support.h"

#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>

#include "common/log.h"
#include "common/tray.h"
#include "server/listener.h"
#include "tests/support/free_port.h"

void UseDictionaries(DictionaryStore* store, const std::vector<std::string>& paths) {
  store->Reload(paths);
}

UniqueFd ConnectLoopback(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.Reset();
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads once when readable before `deadline`: bytes appended, 0 at the end, -1 on timeout/error.
long ReadSome(int fd, std::string* into, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd watched{fd, POLLIN, 0};
    int ready = poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    char buffer[65536];
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return got == 0 ? 0 : -1;
    into->append(buffer, static_cast<std::size_t>(got));
    return got;
  }
}

}  // namespace

std::string ReceiveExactly(int fd, std::size_t size, int timeoutMs) {
  std::string received;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (received.size() < size) {
    std::string piece;
    if (ReadSome(fd, &piece, deadline) <= 0) break;
    received += piece;
  }
  return received;
}

std::string ReceiveUntilClosed(int fd, int timeoutMs) {
  std::string received;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ReadSome(fd, &received, deadline) > 0) {
  }
  return received;
}

std::string ReceiveAvailable(int fd) {
  std::string received;
  char buffer[65536];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

namespace {

struct Recording {
  std::mutex lock;
  std::vector<int> icons;
  std::vector<std::string> diagnostics;
};

Recording g_recording;

void RecordIcon(int icon) {
  std::lock_guard<std::mutex> guard(g_recording.lock);
  g_recording.icons.push_back(icon);
}

}  // namespace

void StartRecording() {
  {
    std::lock_guard<std::mutex> guard(g_recording.lock);
    g_recording.icons.clear();
    g_recording.diagnostics.clear();
  }
  SetTrayIconHook(RecordIcon);
  SetDiagnosticSink([](const std::string& message, long) {
    std::lock_guard<std::mutex> guard(g_recording.lock);
    g_recording.diagnostics.push_back(message);
  });
}

void StopRecording() {
  SetTrayIconHook(nullptr);
  SetDiagnosticSink(nullptr);
}

std::vector<int> RecordedIcons() {
  std::lock_guard<std::mutex> guard(g_recording.lock);
  return g_recording.icons;
}

std::vector<std::string> RecordedDiagnostics() {
  std::lock_guard<std::mutex> guard(g_recording.lock);
  return g_recording.diagnostics;
}

bool Logged(const std::string& message) {
  std::vector<std::string> all = RecordedDiagnostics();
  return std::find(all.begin(), all.end(), message) != all.end();
}

bool HasIpv6Loopback() {
  UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return fd.Valid() && bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

uint16_t FreePort() {
  return FreeTcpPort();
}

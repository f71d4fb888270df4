/*
 * Opens loopback sockets for tests and moves bytes over them with bounded waits. The timed
 * receives turn their timeout into one fixed deadline and loop over a single-read helper, which
 * appends to the caller's string, so bytes that came before a timeout, error or close are still
 * returned. Callers tell a short reply by its size or its missing newline, as no error is
 * reported.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace kanadamari {

namespace {

using Clock = std::chrono::steady_clock;

// Reads once when readable before `deadline`, at most `most` bytes: the count appended, 0 at the
// end, -1 on timeout or error.
long ReadSome(int fd, std::string* into, std::size_t most, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Whole milliseconds only: with 0.9 ms left the count is 0 and the read gives up, even if
    // bytes are waiting.
    if (left.count() <= 0) return -1;
    pollfd watched{fd, POLLIN, 0};
    int ready = poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return -1;
    char buffer[65536];
    // Readiness can prove false, and a blocking recv would then wait past the deadline. With
    // MSG_DONTWAIT it fails with EAGAIN instead, and the loop polls again for the time left.
    ssize_t got = recv(fd, buffer, std::min(sizeof buffer, most), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return got == 0 ? 0 : -1;
    into->append(buffer, static_cast<std::size_t>(got));
    return got;
  }
}

Clock::time_point After(int timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

UniqueFd ListenTcp(uint32_t address, uint16_t port, int backlog, uint16_t* bound) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in bind{};
  bind.sin_family = AF_INET;
  bind.sin_addr.s_addr = htonl(address);
  bind.sin_port = htons(port);
  socklen_t length = sizeof bind;
  // A failed socket() needs no check of its own, since bind then fails on the invalid descriptor.
  // getsockname replaces the requested port in the structure, so a request for 0 reports the port
  // the kernel picked.
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&bind), length) != 0 ||
      ::listen(fd.Get(), backlog) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bind), &length) != 0) {
    return UniqueFd();
  }
  if (bound != nullptr) *bound = ntohs(bind.sin_port);
  return fd;
}

bool HasIpv6Loopback() {
  UniqueFd fd(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return fd.Valid() && bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

UniqueFd ConnectLoopback(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval timeout{5, 0};
  // Set before connect because on Linux the send timeout bounds the connect as well.
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.Reset();
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error here; otherwise SIGPIPE could end the test
    // process. The timeout applies to each send, so a long transfer may take longer in total.
    ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

std::string ReceiveExactly(int fd, std::size_t size, int timeoutMs) {
  std::string received;
  auto deadline = After(timeoutMs);
  while (received.size() < size && ReadSome(fd, &received, size - received.size(), deadline) > 0) {
  }
  return received;
}

std::string ReceiveUntilClosed(int fd, int timeoutMs) {
  std::string received;
  auto deadline = After(timeoutMs);
  while (ReadSome(fd, &received, SIZE_MAX, deadline) > 0) {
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

std::string AskLine(int fd, const std::string& request, int timeoutMs) {
  std::string reply;
  if (!SendAll(fd, request)) return reply;
  auto deadline = After(timeoutMs);
  // One byte per read leaves whatever follows the newline in the socket for the next call: "ok\n"
  // takes three reads.
  while ((reply.empty() || reply.back() != '\n') && ReadSome(fd, &reply, 1, deadline) > 0) {
  }
  return reply;
}

}  // namespace kanadamari

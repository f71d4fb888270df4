/*
 * Turns listening sockets inherited from a service manager into a listener the server can accept
 * from. The handed-over values are parsed first, then each descriptor is checked and owned, and
 * nothing is kept if one is refused. A listener is built afterwards from duplicates, so closing it
 * leaves the inherited descriptors open.
 */
#include "server/activated_listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/decimal_field.h"
#include "common/log.h"

namespace kanadamari {

namespace {

// sd_listen_fds(3): the first handed-over descriptor.
constexpr int kFirstListenFd = 3;

// Callers test for nullptr first, since a string_view cannot be built from one.
bool ParseCount(const char* text, long* value) {
  return ParseDecimal(std::string_view(text), 0L, std::numeric_limits<long>::max(), value);
}

// A failed query gives -1, which matches none of the values compared against here, so it reads as
// a refusal.
int SocketOption(int fd, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  return getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 ? value : -1;
}

// Why `fd` cannot be listened on: empty for a listening TCP socket.
std::string RefusalOf(int fd) {
  // Checked first so that a closed descriptor is reported as such and not as a socket of the wrong
  // family.
  if (fcntl(fd, F_GETFD) < 0) return std::string("it is not open: ") + std::strerror(errno);
  int domain = SocketOption(fd, SO_DOMAIN);
  if (domain != AF_INET && domain != AF_INET6) return "it is not an IPv4 or IPv6 socket";
  if (SocketOption(fd, SO_TYPE) != SOCK_STREAM) return "it is not a stream socket";
  if (SocketOption(fd, SO_ACCEPTCONN) != 1) return "it is not listening (Accept=yes?)";
  return "";
}

uint16_t PortOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// A non-blocking, close-on-exec copy of `fd`.
UniqueFd NonBlockingCopy(int fd) {
  UniqueFd copy(fcntl(fd, F_DUPFD_CLOEXEC, kFirstListenFd));
  if (!copy.Valid()) return copy;
  // O_NONBLOCK belongs to the open file description, which duplicates share, so the inherited
  // descriptor becomes non-blocking too.
  int flags = fcntl(copy.Get(), F_GETFL);
  if (flags < 0 || fcntl(copy.Get(), F_SETFL, flags | O_NONBLOCK) != 0) copy.Reset();
  return copy;
}

}  // namespace

bool TakeActivatedListeners(const char* listenPid, const char* listenFds,
                            std::vector<UniqueFd>* sockets, std::string* error) {
  sockets->clear();
  long pid = 0;
  // Values meant for another process are no error: the result is true with *sockets empty.
  if (listenPid == nullptr || !ParseCount(listenPid, &pid) || pid != getpid()) return true;
  long count = 0;
  if (listenFds == nullptr || !ParseCount(listenFds, &count) || count < 1) {
    *error = "socket activation: LISTEN_FDS is not a number of sockets";
    return false;
  }
  // Bounding the count here also keeps the int descriptor arithmetic below from overflowing; a
  // count of 2 visits 3 and 4.
  if (count > kMaxActivatedListeners) {
    *error = "socket activation: " + std::to_string(count) + " sockets handed over, at most " +
             std::to_string(kMaxActivatedListeners) + " are served (127.0.0.1 and ::1)";
    return false;
  }
  for (int fd = kFirstListenFd; fd < kFirstListenFd + count; ++fd) {
    std::string refusal = RefusalOf(fd);
    if (!refusal.empty()) {
      *error = "socket activation: descriptor " + std::to_string(fd) +
               " cannot be served: " + refusal + "; the socket unit needs ListenStream= lines only";
      // If 3 passed and 4 is refused, 3 is given up as well.
      sockets->clear();
      return false;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockets->emplace_back(fd);
  }
  return true;
}

Listener AdoptListener(const int* fds, int count) {
  Listener listener;
  listener.socket = NonBlockingCopy(fds[0]);
  if (listener.socket.Valid() && count > 1) listener.ipv6Loopback = NonBlockingCopy(fds[1]);
  if (!listener.socket.Valid() || (count > 1 && !listener.ipv6Loopback.Valid())) {
    // Saved before the reset below, whose closing of descriptors may change errno.
    int failure = errno;
    listener = Listener();
    LogDiagnostic("unable to listen on the port", failure);
    return listener;
  }
  listener.boundPort = PortOf(listener.socket.Get());
  // A lone IPv4 socket gives false; a lone IPv6 socket or a pair gives true.
  listener.takesIpv6 = SocketOption(listener.socket.Get(), SO_DOMAIN) == AF_INET6 || count > 1;
  return listener;
}

}  // namespace kanadamari

#include "server/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "common/log.h"
#include "server/host_reply.h"

namespace {

// A backlog of 5 overflows when many clients connect at once (the server takes one connection
// per pass): the kernel then drops their handshakes and they wait seconds for SYN-ACK retries.
constexpr int kListenBacklog = SOMAXCONN;

std::atomic<uint16_t> g_listeningPort{0};
std::atomic<uint16_t> g_boundPort{0};
std::atomic<bool> g_takesIpv6{false};
std::atomic<ListenerSocketCall> g_socketCall{socket};

uint16_t LocalPortOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// A non-blocking, close-on-exec stream socket of `family` with address reuse.
UniqueFd ListeningSocket(int family) {
  UniqueFd fd(g_socketCall.load()(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  int one = 1;
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return fd;
}

// Binds and listens; on failure the socket is closed and errno kept.
UniqueFd BindAndListen(UniqueFd fd, const void* address, socklen_t length) {
  if (bind(fd.Get(), static_cast<const sockaddr*>(address), length) != 0 ||
      listen(fd.Get(), kListenBacklog) != 0) {
    int error = errno;
    fd.Reset();
    errno = error;
  }
  return fd;
}

// The errors of a machine, or a kernel, without IPv6.
bool Ipv6Unavailable(int error) {
  return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == EADDRNOTAVAIL;
}

}  // namespace

UniqueFd OpenIpv4Listener(uint16_t port) {
  UniqueFd fd = ListeningSocket(AF_INET);
  if (!fd.Valid()) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return BindAndListen(std::move(fd), &address, sizeof address);
}

UniqueFd OpenDualStackListener(uint16_t port) {
  UniqueFd fd = ListeningSocket(AF_INET6);
  if (!fd.Valid()) return fd;
  // The system's default may be IPv6 only; IPv4 clients must reach the server as well. A socket
  // that cannot take them counts as IPv6 being unavailable, so the IPv4 listener serves instead.
  int off = 0;
  if (setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
    fd.Reset();
    errno = EAFNOSUPPORT;
    return fd;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(port);
  return BindAndListen(std::move(fd), &address, sizeof address);
}

UniqueFd OpenListener(uint16_t port) {
  if (BuildHostReply() == 0) {
    LogDiagnostic("unable to get the host name", errno);
    return UniqueFd();
  }
  UniqueFd fd = OpenDualStackListener(port);
  bool takesIpv6 = fd.Valid();
  if (!takesIpv6 && Ipv6Unavailable(errno)) fd = OpenIpv4Listener(port);
  if (!fd.Valid()) {
    LogDiagnostic("unable to listen on the port", errno);
    return fd;
  }
  g_takesIpv6.store(takesIpv6);
  g_listeningPort.store(port);
  g_boundPort.store(LocalPortOf(fd.Get()));
  return fd;
}

uint16_t ListeningPort() {
  return g_listeningPort.load();
}

uint16_t BoundListenerPort() {
  return g_boundPort.load();
}

void ClearBoundListenerPort() {
  g_boundPort.store(0);
}

bool ListenerTakesIpv6() {
  return g_takesIpv6.load();
}

void SetListenerSocketCallForTests(ListenerSocketCall call) {
  g_socketCall.store(call == nullptr ? socket : call);
}

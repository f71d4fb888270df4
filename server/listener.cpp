#include "server/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <utility>

#include "common/log.h"

namespace kanadamari {

namespace {

// A backlog of 5 overflows when many clients connect at once: the kernel then drops their
// handshakes and they wait seconds for SYN-ACK retries.
constexpr int kListenBacklog = SOMAXCONN;

uint16_t LocalPortOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// The address `fd` is bound to as text; empty for the wildcard address (or when unknown).
std::string LocalAddressOf(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET6) {
    const in6_addr& host = reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&host)) return "";
    inet_ntop(AF_INET6, &host, text, sizeof text);
  } else if (address.ss_family == AF_INET) {
    const in_addr& host = reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
    if (host.s_addr == htonl(INADDR_ANY)) return "";
    inet_ntop(AF_INET, &host, text, sizeof text);
  }
  return text;
}

// A non-blocking, close-on-exec stream socket of `family` with address reuse.
UniqueFd ListeningSocket(int family, Env* env) {
  UniqueFd fd(env->Socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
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

namespace {

UniqueFd Ipv4ListenerAt(uint32_t host, uint16_t port, Env* env) {
  UniqueFd fd = ListeningSocket(AF_INET, env);
  if (!fd.Valid()) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(host);
  address.sin_port = htons(port);
  return BindAndListen(std::move(fd), &address, sizeof address);
}

// ::1 only (IPV6_V6ONLY on), beside a 127.0.0.1 listener on the same port.
UniqueFd Ipv6LoopbackListener(uint16_t port, Env* env) {
  UniqueFd fd = ListeningSocket(AF_INET6, env);
  if (!fd.Valid()) return fd;
  int on = 1;
  setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  return BindAndListen(std::move(fd), &address, sizeof address);
}

// 127.0.0.1, then ::1 on the port the first one got (the system's choice for port 0). A machine
// without IPv6 is served on 127.0.0.1 alone; any other failure fails the whole.
Listener OpenLoopbackListener(uint16_t port, Env* env) {
  Listener listener;
  listener.socket = Ipv4ListenerAt(INADDR_LOOPBACK, port, env);
  if (!listener.socket.Valid()) return listener;
  listener.boundPort = LocalPortOf(listener.socket.Get());
  listener.ipv6Loopback = Ipv6LoopbackListener(listener.boundPort, env);
  listener.takesIpv6 = listener.ipv6Loopback.Valid();
  if (!listener.takesIpv6 && !Ipv6Unavailable(errno)) {
    int error = errno;
    listener.socket.Reset();
    errno = error;
  }
  return listener;
}

}  // namespace

UniqueFd OpenIpv4Listener(uint16_t port, Env* env) {
  return Ipv4ListenerAt(INADDR_ANY, port, env);
}

UniqueFd OpenDualStackListener(uint16_t port, Env* env) {
  UniqueFd fd = ListeningSocket(AF_INET6, env);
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

Listener OpenListener(uint16_t port, bool loopbackOnly, Env* env) {
  if (loopbackOnly) {
    Listener listener = OpenLoopbackListener(port, env);
    if (!listener.socket.Valid()) LogDiagnostic("unable to listen on the port", errno);
    return listener;
  }
  Listener listener;
  listener.socket = OpenDualStackListener(port, env);
  listener.takesIpv6 = listener.socket.Valid();
  if (!listener.takesIpv6 && Ipv6Unavailable(errno)) {
    listener.socket = OpenIpv4Listener(port, env);
  }
  if (!listener.socket.Valid()) {
    LogDiagnostic("unable to listen on the port", errno);
    return listener;
  }
  listener.boundPort = LocalPortOf(listener.socket.Get());
  return listener;
}

std::string ListenerAddresses(const Listener& listener) {
  std::string text;
  for (const UniqueFd* fd : {&listener.socket, &listener.ipv6Loopback}) {
    if (!fd->Valid()) continue;
    std::string address = LocalAddressOf(fd->Get());
    if (address.empty()) return "every address";
    text += (text.empty() ? "" : " and ") + address;
  }
  return text;
}

}  // namespace kanadamari

#include "server/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "common/log.h"
#include "server/host_reply.h"

namespace {

constexpr int kListenBacklog = 5;

std::atomic<uint16_t> g_listeningPort{0};
std::atomic<uint16_t> g_boundPort{0};

uint16_t LocalPortOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

UniqueFd OpenIpv4Listener(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  int one = 1;
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.Get(), kListenBacklog) != 0) {
    int error = errno;
    fd.Reset();
    errno = error;
  }
  return fd;
}

UniqueFd OpenListener(uint16_t port) {
  if (BuildHostReply() == 0) {
    LogDiagnostic("unable to get the host name", errno);
    return UniqueFd();
  }
  UniqueFd fd = OpenIpv4Listener(port);
  if (!fd.Valid()) {
    LogDiagnostic("unable to listen on the port", errno);
    return fd;
  }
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

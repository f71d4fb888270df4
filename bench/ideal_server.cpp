// skk_ideal_server: the fastest one-thread SKK server there can be, as the limit for skkbench.
// It answers "4\n" to every conversion request (each space byte ends one) and does nothing else.
// Listens on 127.0.0.1 only and ends by itself after --lifetime seconds (default 600).
//
// usage: skk_ideal_server PORT [--lifetime SECONDS]

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/unique_fd.h"

namespace {

UniqueFd Listen(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  int one = 1;
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.Get(), 128) != 0)
    fd.Reset();
  return fd;
}

// Replies to what one client sent; false when the client is gone.
bool Serve(int fd) {
  char in[4096];
  static const char kReplies[] = "4\n4\n4\n4\n4\n4\n4\n4\n";
  ssize_t n = recv(fd, in, sizeof in, 0);
  if (n <= 0) return false;
  size_t requests = 0;
  for (ssize_t i = 0; i < n; ++i) requests += in[i] == ' ';
  while (requests > 0) {
    size_t batch = requests < 8 ? requests : 8;
    if (send(fd, kReplies, 2 * batch, MSG_NOSIGNAL) < 0) return false;
    requests -= batch;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  long lifetime = 600;
  if (argc == 4 && std::strcmp(argv[2], "--lifetime") == 0) lifetime = std::atol(argv[3]);
  if (port <= 0 || port > 65535 || (argc != 2 && argc != 4) || lifetime <= 0) {
    std::fprintf(stderr, "usage: skk_ideal_server PORT [--lifetime SECONDS]\n");
    return 64;
  }
  UniqueFd listener = Listen(port);
  UniqueFd ep(epoll_create1(EPOLL_CLOEXEC));
  if (!listener.Valid() || !ep.Valid()) {
    std::perror("skk_ideal_server: listen on 127.0.0.1");
    return 1;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener.Get();
  epoll_ctl(ep.Get(), EPOLL_CTL_ADD, listener.Get(), &ev);
  // Client sockets are indexed by descriptor; closing a UniqueFd also drops it from the epoll set.
  auto clients = std::make_unique<UniqueFd[]>(65536);
  time_t end = time(nullptr) + lifetime;
  epoll_event events[64];
  while (time(nullptr) < end) {
    int n = epoll_wait(ep.Get(), events, 64, 1000);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd != listener.Get()) {
        if (!Serve(fd)) clients[fd].Reset();
        continue;
      }
      UniqueFd accepted(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!accepted.Valid() || accepted.Get() >= 65536) continue;
      int c = accepted.Get();
      clients[c] = std::move(accepted);
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event cev{};
      cev.events = EPOLLIN;
      cev.data.fd = c;
      epoll_ctl(ep.Get(), EPOLL_CTL_ADD, c, &cev);
    }
  }
  return 0;
}

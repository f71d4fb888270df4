// skk_ideal_server: the fastest SKK server there can be, as the limit for skkbench. It answers
// "4\n" to every conversion request (each space byte ends one) and does nothing else. With
// --threads N it serves on N threads, each with its own epoll set; the first accepts and gives
// each connection to the threads in turn, so N connections keep N threads busy. Listens on
// 127.0.0.1 only and ends by itself after --lifetime seconds (default 600).
//
// usage: skk_ideal_server PORT [--threads N] [--lifetime SECONDS]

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
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace kanadamari {

namespace {

constexpr int kMaxThreads = 64;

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

struct Shared {
  int listener = -1;
  int threads = 1;
  time_t end = 0;
  int pollers[kMaxThreads] = {};
  // Client sockets indexed by descriptor; closing one also drops it from its epoll set. Each
  // entry is written by the accepting thread before the socket is watched, and reset only by
  // the thread that serves it.
  std::unique_ptr<UniqueFd[]> clients = std::make_unique<UniqueFd[]>(65536);
};

void Accept(Shared* shared, int* next) {
  UniqueFd accepted(accept4(shared->listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!accepted.Valid() || accepted.Get() >= 65536) return;
  int c = accepted.Get();
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  shared->clients[c] = std::move(accepted);
  epoll_event cev{};
  cev.events = EPOLLIN;
  cev.data.fd = c;
  epoll_ctl(shared->pollers[*next], EPOLL_CTL_ADD, c, &cev);
  *next = (*next + 1) % shared->threads;
}

void Run(Shared* shared, int index) {
  int poller = shared->pollers[index];
  int next = 0;
  epoll_event events[64];
  while (time(nullptr) < shared->end) {
    int n = epoll_wait(poller, events, 64, 1000);
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == shared->listener) {
        Accept(shared, &next);
      } else if (!Serve(fd)) {
        shared->clients[fd].Reset();
      }
    }
  }
}

}  // namespace

int Main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  long lifetime = 600;
  int threads = 1;
  bool usage = port <= 0 || port > 65535;
  for (int i = 2; i < argc && !usage; i += 2) {
    if (i + 1 >= argc) {
      usage = true;
    } else if (std::strcmp(argv[i], "--lifetime") == 0) {
      lifetime = std::atol(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--threads") == 0) {
      threads = std::atoi(argv[i + 1]);
    } else {
      usage = true;
    }
  }
  if (usage || lifetime <= 0 || threads < 1 || threads > kMaxThreads) {
    std::fprintf(stderr, "usage: skk_ideal_server PORT [--threads N] [--lifetime SECONDS]\n");
    return 64;
  }
  Shared shared;
  UniqueFd listener = Listen(port);
  if (!listener.Valid()) {
    std::perror("skk_ideal_server: listen on 127.0.0.1");
    return 1;
  }
  shared.listener = listener.Get();
  shared.threads = threads;
  shared.end = time(nullptr) + lifetime;
  std::vector<UniqueFd> pollers;
  for (int t = 0; t < threads; ++t) {
    pollers.emplace_back(epoll_create1(EPOLL_CLOEXEC));
    if (!pollers.back().Valid()) {
      std::perror("skk_ideal_server: epoll");
      return 1;
    }
    shared.pollers[t] = pollers.back().Get();
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener.Get();
  epoll_ctl(shared.pollers[0], EPOLL_CTL_ADD, listener.Get(), &ev);
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(Run, &shared, t);
  Run(&shared, 0);
  for (std::thread& worker : workers) worker.join();
  return 0;
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  return kanadamari::Main(argc, argv);
}

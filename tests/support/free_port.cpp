#include "tests/support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "common/unique_fd.h"

namespace kanadamari {

namespace {

// Below Linux's default ephemeral range (32768-60999).
constexpr int kLowestPort = 20000;
constexpr int kHighestPort = 32000;
constexpr int kBlockSize = 8;

// Whether `port` can be bound on every address, IPv6 and IPv4 together, as the server binds it.
bool Bindable(uint16_t port) {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.Valid()) {
    int off = 0;
    ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_any;
    return ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  return fd.Valid() && ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

uint16_t FreeTcpPort() {
  // ctest runs test processes side by side, and two that drew the same port between checking it
  // and binding it would collide. So each process first tries a block of ports of its own, chosen
  // by its pid (processes running together have pids close to each other), and draws at random
  // only when all of its block is taken.
  static std::atomic<int> next{0};
  constexpr int kBlocks = (kHighestPort - kLowestPort) / kBlockSize;
  int base = kLowestPort + static_cast<int>(::getpid() % kBlocks) * kBlockSize;
  for (int i = 0; i < kBlockSize; ++i) {
    auto port = static_cast<uint16_t>(base + next.fetch_add(1) % kBlockSize);
    if (Bindable(port)) return port;
  }
  std::minstd_rand random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> ports(kLowestPort, kHighestPort - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto port = static_cast<uint16_t>(ports(random));
    if (Bindable(port)) return port;
  }
  return 0;
}

}  // namespace kanadamari

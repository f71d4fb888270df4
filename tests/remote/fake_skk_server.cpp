/*
 * Answers SKK requests from a fixed table over loopback TCP, so that a test can have an upstream
 * that replies well, late, in part or not at all. The constructor opens the listener before it
 * starts the thread, so clients may connect as soon as it returns. Serve gathers bytes for each
 * connection and cuts them into requests; Answer records each one and then replies as the
 * behaviour says. The lock covers the record and the delays, which test threads share with the
 * serving thread.
 */
#include "tests/remote/fake_skk_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "common/wake_channel.h"
#include "tests/support/loopback.h"

namespace kanadamari {

FakeSkkServer::FakeSkkServer(std::map<std::string, std::string> replies, Behaviour behaviour,
                             uint16_t port)
    : replies_(std::move(replies)), behaviour_(behaviour) {
  listener_ = ListenTcp(INADDR_LOOPBACK, port, 16, &port_);
  if (!listener_.Valid()) return;
  stop_ = OpenWakeChannel();
  thread_ = std::thread([this] { Serve(); });
}

FakeSkkServer::~FakeSkkServer() {
  // No thread runs when the listener failed to open. Otherwise the thread must end before the
  // members it uses are destroyed.
  if (!thread_.joinable()) return;
  WakeChannel(stop_.Get());
  thread_.join();
}

std::vector<std::string> FakeSkkServer::Received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

void FakeSkkServer::Delay(const std::string& key, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> guard(lock_);
  delays_[key] = delay;
}

void FakeSkkServer::Answer(int fd, const std::string& request) {
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard<std::mutex> guard(lock_);
    received_.push_back(request);
    if (auto found = delays_.find(request); found != delays_.end()) delay = found->second;
  }
  if (behaviour_ == Behaviour::kSilent) return;
  auto reply = replies_.find(request);
  std::string line = reply != replies_.end() ? reply->second : "4\n";
  // The sleep is outside the lock, so Received and Delay do not block on it, but it holds up the
  // other connections too.
  std::this_thread::sleep_for(delay);
  if (behaviour_ == Behaviour::kCloseMidReply) {
    // Half of "1/A2/U1/\n" (9 bytes) is its first 4, "1/A2", with no line end.
    send(fd, line.data(), line.size() / 2, MSG_NOSIGNAL);
    shutdown(fd, SHUT_RDWR);
    return;
  }
  if (behaviour_ == Behaviour::kAnswer) {
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    return;
  }
  for (char c : line) {
    send(fd, &c, 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// One thread serves every connection in turn; requests are split at their space.
void FakeSkkServer::Serve() {
  std::vector<UniqueFd> connections;
  std::vector<std::string> pending;
  for (;;) {
    std::vector<pollfd> watched{{stop_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
    for (const UniqueFd& fd : connections) watched.push_back({fd.Get(), POLLIN, 0});
    if (poll(watched.data(), watched.size(), 1000) < 0) return;
    if (watched[0].revents != 0) return;
    if (watched[1].revents & POLLIN) {
      connections.emplace_back(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      pending.emplace_back();
    }
    // A connection accepted just above has no entry in `watched` yet; the bound leaves it for the
    // next round.
    for (std::size_t i = 0; i + 2 < watched.size(); ++i) {
      if ((watched[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char block[512];
      ssize_t received = recv(connections[i].Get(), block, sizeof block, 0);
      if (received <= 0) {
        connections[i].Reset();  // closed: dropped below
        continue;
      }
      pending[i].append(block, static_cast<std::size_t>(received));
      // One read may hold several requests or part of one: "1abc 1on" gives "1abc " and keeps
      // "1on" for the next read.
      for (std::size_t space; (space = pending[i].find(' ')) != std::string::npos;) {
        std::string request = pending[i].substr(0, space + 1);
        pending[i].erase(0, space + 1);
        Answer(connections[i].Get(), request);
      }
    }
    for (std::size_t i = 0; i < connections.size();) {
      if (connections[i].Valid()) {
        ++i;
        continue;
      }
      connections.erase(connections.begin() + static_cast<long>(i));
      pending.erase(pending.begin() + static_cast<long>(i));
    }
  }
}

std::string SkkservEntry(uint16_t port, const std::string& query) {
  return "skkserv://127.0.0.1:" + std::to_string(port) + query;
}

}  // namespace kanadamari

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace kanadamari {

// A small SKK server on a loopback port, run by a thread of its own, for the upstream tests. It
// reads "1<reading> " and "4<prefix> " requests and answers each with the line `replies` holds
// for its command and key ("1abc "), "4\n" otherwise, in order, in the way `behaviour` says. Each
// wait it makes is bounded; it stops when destroyed.
class FakeSkkServer {
 public:
  enum class Behaviour {
    kAnswer,         // whole replies at once
    kInPieces,       // each reply a byte at a time, with pauses between
    kSilent,         // reads and never answers
    kCloseMidReply,  // sends the start of the first reply and closes
  };

  // Listens on 127.0.0.1:`port` (0: any free one).
  FakeSkkServer(std::map<std::string, std::string> replies, Behaviour behaviour, uint16_t port = 0);
  ~FakeSkkServer();

  uint16_t Port() const { return port_; }
  // Requests received so far, each as sent ("1abc ").
  std::vector<std::string> Received() const;
  // Delays the reply to requests of this key ("1slow ") by `delay`.
  void Delay(const std::string& key, std::chrono::milliseconds delay);

 private:
  void Serve();
  void Answer(int fd, const std::string& request);

  std::map<std::string, std::string> replies_;
  Behaviour behaviour_;
  UniqueFd listener_;
  UniqueFd stop_;
  uint16_t port_ = 0;
  mutable std::mutex lock_;
  std::vector<std::string> received_;                        // guarded by lock_
  std::map<std::string, std::chrono::milliseconds> delays_;  // guarded by lock_
  std::thread thread_;
};

// The address entry of a server on a loopback port.
std::string SkkservEntry(uint16_t port, const std::string& query = "");

}  // namespace kanadamari

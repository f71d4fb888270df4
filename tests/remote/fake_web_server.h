#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"

namespace kanadamari {

// A small HTTP server on a loopback port for the web source tests: each connection is served by
// a thread of its own (so that slow replies go side by side), one request per connection, and
// every wait it makes is bounded; it stops when destroyed. The path of a request says how it is
// answered:
//   /ok      200 with `[["READING",["CAND",...]]]`, the candidates `replies` holds for the
//            reading ("W" for one it does not hold); after `delay`
//   /badjson 200 with a body that is no JSON
//   /error   500
//   /loop    302 back to itself, for ever
//   /huge    200 with a reply of 1 MiB, without a length
class FakeWebServer {
 public:
  explicit FakeWebServer(std::map<std::string, std::vector<std::string>> replies,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  ~FakeWebServer();

  // "http://127.0.0.1:PORT/PATH?langpair=ja-Hira|ja&text=", an entry of the form the README
  // gives.
  std::string Entry(const std::string& path) const;
  // The text parameters received so far, decoded ("かんじ,").
  std::vector<std::string> Received() const;

 private:
  void Accept();
  void Serve(UniqueFd connection);

  std::map<std::string, std::vector<std::string>> replies_;
  std::chrono::milliseconds delay_;
  UniqueFd listener_;
  UniqueFd stop_;
  uint16_t port_ = 0;
  mutable std::mutex lock_;
  std::vector<std::string> received_;  // guarded by lock_
  std::vector<std::thread> serving_;   // touched by the accepting thread only, then joined
  std::thread thread_;
};

}  // namespace kanadamari

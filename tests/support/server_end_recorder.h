#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "server/server.h"
#include "server/server_end.h"

namespace kanadamari {

// A server end hook that records how each server thread ended, from any thread. Like every end
// hook it must stay alive until the server threads that could call it are joined: declare it
// before the Server it is given to.
class ServerEndRecorder final : public ServerEndHook {
 public:
  void ServerEnded(ServerEnd end) override {
    std::lock_guard<std::mutex> guard(lock_);
    ends_.push_back(end);
    ended_.notify_all();
  }

  // Forgets the ends recorded so far.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    ends_.clear();
  }

  std::vector<ServerEnd> Ends() {
    std::lock_guard<std::mutex> guard(lock_);
    return ends_;
  }

  // The ends recorded, once there is one or five seconds have passed.
  std::vector<ServerEnd> WaitForEnds() {
    std::unique_lock<std::mutex> guard(lock_);
    ended_.wait_for(guard, std::chrono::seconds(5), [this] { return !ends_.empty(); });
    return ends_;
  }

 private:
  std::mutex lock_;
  std::condition_variable ended_;  // notified with each end
  std::vector<ServerEnd> ends_;
};

}  // namespace kanadamari

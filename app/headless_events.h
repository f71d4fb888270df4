#pragma once

#include <atomic>
#include <thread>

#include "common/unique_fd.h"
#include "server/server.h"
#include "server/server_end.h"

namespace kanadamari {

// What the headless program's main thread waits for: SIGINT, SIGTERM and SIGHUP (through a
// signalfd, so no work runs inside a signal handler) and the server thread's end.
enum class HeadlessEvent {
  kStop,         // SIGINT or SIGTERM
  kReload,       // SIGHUP
  kServerEnded,  // the server thread ended by itself; see HowServerEnded()
  kFailed,       // waiting failed; errno says why
};

// The headless program's events, built by it on the main thread and owned there. It is the end
// hook of the server it was opened for: the server thread only stores how it ended and wakes
// the channel, without blocking. Every member is called on the main thread. Destroy it once no
// server thread runs (after Server::Stop): it stops being the end hook and closes the channels,
// and the signals stay blocked. It must not outlive the Server it was opened for.
class HeadlessEvents final : private ServerEndHook {
 public:
  HeadlessEvents() = default;
  ~HeadlessEvents();
  HeadlessEvents(const HeadlessEvents&) = delete;
  HeadlessEvents& operator=(const HeadlessEvents&) = delete;

  // Blocks the three signals in the calling thread (threads started later inherit the mask),
  // opens their signalfd and the server-end channel, and becomes `server`'s end hook. Call on
  // the main thread before any other thread starts. False with errno set when one cannot be had.
  bool Open(Server* server);

  // Waits for the next event.
  HeadlessEvent Wait();

  // How the server thread ended (kStopped after "K").
  ServerEnd HowServerEnded() const;

 private:
  void ServerEnded(ServerEnd end) override;

  Server* server_ = nullptr;  // whose end hook this is, while open
  UniqueFd signals_;
  // An eventfd that the end hook writes. Opened before the hook is installed, whose atomic store
  // publishes it to the server thread, and closed only after that thread is joined.
  UniqueFd serverEnded_;
  std::atomic<ServerEnd> serverEnd_{ServerEnd::kStopped};
};

// While it lives, SIGINT or SIGTERM end the program at once with status 0 and a line saying so:
// start-up (opening and scanning the dictionaries, starting the server) may take long, and holds
// nothing a stop would save. Build it after HeadlessEvents::Open; once it is gone, the signals are
// events again.
class StopDuringStartup {
 public:
  StopDuringStartup();
  ~StopDuringStartup();
  StopDuringStartup(const StopDuringStartup&) = delete;
  StopDuringStartup& operator=(const StopDuringStartup&) = delete;

 private:
  UniqueFd signals_;  // a signalfd of SIGINT and SIGTERM only: SIGHUP stays for later
  UniqueFd done_;     // wakes the watching thread when start-up is over
  std::thread watcher_;
};

}  // namespace kanadamari

#pragma once

#include <thread>

#include "common/unique_fd.h"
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

class Server;

// Blocks the three signals in the calling thread (threads started later inherit the mask),
// opens their signalfd and the server-end channel, and installs `server`'s end hook. Call on
// the main thread before any other thread starts. False with errno set when one cannot be had.
bool OpenHeadlessEvents(Server* server);

// Waits for the next event.
HeadlessEvent WaitForHeadlessEvent();

// How the server thread ended (kStopped after "K").
ServerEnd HowServerEnded();

// Removes `server`'s end hook and closes the channels; the signals stay blocked. Call when no
// server thread runs (after Server::Stop).
void CloseHeadlessEvents(Server* server);

// While it lives, SIGINT or SIGTERM end the program at once with status 0 and a line saying so:
// start-up (opening and scanning the dictionaries, starting the server) may take long, and holds
// nothing a stop would save. Build it after OpenHeadlessEvents; once it is gone, the signals are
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

#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/env.h"
#include "common/text_converter.h"
#include "common/unique_fd.h"
#include "dict/remote_desk.h"
#include "server/client.h"
#include "server/client_limits.h"
#include "server/host_reply.h"
#include "server/loop_busyness.h"
#include "server/peer_address.h"
#include "server/peer_counts.h"
#include "server/peer_owner.h"
#include "server/protocol.h"
#include "server/query_stats.h"
#include "server/server_end.h"
#include "server/server_options.h"

namespace kanadamari {

// When the table is full, a newcomer takes the place of the client idle the longest, if that one
// has made no request for at least this long; otherwise the newcomer gets "9".
constexpr int64_t kIdleBeforeMakingRoomNs = 60'000'000'000;
// The most connections one pass accepts, so that a flood of them never keeps the connected
// clients waiting.
constexpr int kAcceptBatch = 64;
// A client quiet for this long is answered before the others of a pass. A busy client asks
// again within a round trip of its reply, a fraction of this even behind a full loop.
constexpr int64_t kQuietNs = 1'000'000;
// After a pass that read a request, a loop polls this long for the next before it sleeps. A busy
// client asks again within its own turnaround, a few tens of microseconds, and a loop that slept
// meanwhile costs the request a wake-up: the scheduler's, and on a virtual machine the
// hypervisor's, whose idle CPU must be woken (tens of microseconds when it is quiet, milliseconds
// when its host is busy). Polling through that gap costs less CPU than the sleep and wake-up it
// saves; someone typing costs the loop one such poll per key.
constexpr int64_t kPollBeforeSleepNs = 50'000;

class ConnectionLoop;

// What the loops of one server share. Filled by the server thread before any loop runs; the
// atomics are the only parts written afterwards.
struct ServingGroup {
  int stop = -1;            // wake channel, readable once every loop is to stop
  int listener = -1;        // accepted from by the first loop; -1 for none
  int secondListener = -1;  // the ::1 listener beside a 127.0.0.1 one (loopback only); -1 for none
  const HostReply* host = nullptr;
  const DictionaryStore* store = nullptr;  // the lists requests are answered from
  QueryCounterSlots* counters = nullptr;   // required: each loop counts in the slot of its index
  Env* env = DefaultEnv();                 // accepts, and measures how long clients have been idle
  TextEncoding clientEncoding = TextEncoding::kEuc;  // a new connection's, from the options
  int64_t remoteTimeoutNs = 400'000'000;             // how long a remote source may take
  PlacementRule placement = PlaceByBusyness;
  ConnectionLoop* loops[kMaxLoops] = {};
  std::atomic<int> loopCount{0};  // loops running; connections are handed only to them
  std::atomic<int> clients{0};    // connected over every loop, the ones being handed over included
  // Whether loops poll briefly before they sleep (kPollBeforeSleepNs): only while every loop can
  // have a CPU of its own, since a loop polling on a CPU that another loop needs delays it.
  bool pollBeforeSleep = false;
  PeerCounts peers;  // connections per peer address other than loopback

  // The loads of the running loops as published at `nowNs`, into `loads` (kMaxLoops entries);
  // returns how many loops run.
  int LoadsAt(int64_t nowNs, LoopLoad loads[]) const;
  // The loop a new connection goes to, by `placement`.
  ConnectionLoop* PlaceNew(int64_t nowNs) const;
  // The running loop holding the client whose last request is the oldest, if that one is at
  // least kIdleBeforeMakingRoomNs before `nowNs`; else nullptr.
  ConnectionLoop* HolderOfLongestIdle(int64_t nowNs) const;
};

// One connection loop: its poller, its client table and its event arrays, served by one thread.
// Only HandOver, Load, Busyness and the group's stop channel may be used from other threads.
class ConnectionLoop {
 public:
  enum class Pass { kGoOn, kStop, kFailed };

  // `index` is the loop's place in the group's loops and chooses its slot of the group's counters
  // (below kMaxLoops). `group` and its counters must outlive the loop.
  ConnectionLoop(ServingGroup* group, int index);
  ~ConnectionLoop();  // closes every client, those still being handed over included
  ConnectionLoop(const ConnectionLoop&) = delete;
  ConnectionLoop& operator=(const ConnectionLoop&) = delete;

  // Creates the poller and the hand-over channel and watches the group's stop channel, and its
  // listener when this is loop 0. False when the system refuses (errno set).
  bool Open();

  // Passes until the stop channel is readable or a loopback client that the stop check allows
  // sends "K" (kStopped; "K" wakes the stop channel for every loop), or the wait or accept fails
  // for good (kFailed).
  ServerEnd Run();

  // One pass: waits up to `timeoutMs` (-1: until something is ready; an accept pause shortens
  // it), accepts up to kAcceptBatch connections, takes those handed over, and serves every
  // ready client: first those that were quiet for kQuietNs or more (someone typing beside busy
  // clients is answered without queueing behind them), then the rest, each in table order.
  Pass RunPass(int timeoutMs);

  // Takes a connected socket into the table (the loop's thread only). False when the table is
  // full or the poller refuses it; the socket is then closed. Counts in the group's clients.
  bool AddClient(UniqueFd socket, bool loopbackPeer);

  // Any thread: gives the loop a client, and its ownership, already counted in the group's
  // clients (a new connection, or one shed by another loop); the loop takes it in its next pass.
  void HandOver(Client* client);

  // The loop's thread, after a window: hands the clients that PlanShedding says to the loop it
  // says, of its clients that were active in the window and are between requests.
  void ShedClients(int64_t nowNs);

  // Clients in the table plus those handed over and not yet taken. Any thread.
  int Load() const { return load_.load(std::memory_order_relaxed); }

  int ClientCount() const { return count_; }

  // When the last request of this loop's longest idle client was (INT64_MAX without clients), as
  // of the end of its last pass. Any thread.
  int64_t OldestRequest() const { return oldestRequest_.load(std::memory_order_relaxed); }

  // Published by the loop's thread after each window; tests publish states of their own.
  LoopBusyness& Busyness() { return busy_; }

 private:
  enum class AcceptResult { kAccepted, kSkipped, kDrained, kRejectedBusy, kPause, kFailed };
  bool Watch(int operation, int fd, uint32_t events, uint32_t tag);
  bool WatchClient(int operation, int i);
  bool Insert(Client* client);
  Client* Detach(int i);
  void RemoveClient(int i);
  int PollBriefly();
  bool WaitForEvents(int timeoutMs, bool* stop, bool* listenerReady, bool* handedReady);
  AcceptResult AcceptOne(int listener);
  bool AcceptBatch(int listener);
  bool AcceptFromListeners();
  bool WatchListeners();
  void UnwatchListeners();
  void ResumeAccepting();
  void TakeHandedOver();
  ClientAction ServeClient(Client* client, uint32_t ready);
  bool ServeReady(bool quietOnly, bool* removed);
  void ReturnFreedMemory();
  void DeleteClient(Client* client);
  bool MakeRoom(int64_t nowNs);
  void InsertInPlaceOfIdle(Client* client);
  void PublishOldestRequest();
  int RemoteWaitMs(int timeoutMs) const;
  bool ResumeParked();

  ServingGroup* group_;
  int index_;
  TextConverter converter_;  // iconv state is per thread: each loop converts with its own
  RequestContext context_;
  RemoteDesk desk_;  // this loop's links to remote sources; its poller is watched beside clients
  bool remoteReady_ = false;  // the desk's poller was ready in the current pass
  UniqueFd poller_;
  UniqueFd handedChannel_;
  int64_t acceptResumesAt_ = 0;

  Client* clients_[kMaxClients] = {};
  int count_ = 0;
  int peakSinceTrim_ = 0;
  std::atomic<int> load_{0};
  std::atomic<int64_t> oldestRequest_{INT64_MAX};
  LoopBusyness busy_;
  bool shedDue_ = false;      // a window closed: see whether to shed after this pass
  bool readRequest_ = false;  // the current pass read from a client: poll before the next wait
  int64_t passStartNs_ = 0;
  epoll_event events_[4 + kMaxClients];
  uint32_t ready_[kMaxClients] = {};     // readiness of each table entry in the current pass
  uint32_t watching_[kMaxClients] = {};  // the events each table entry is watched for

  // Lock order: after the store's locks (never held while they are wanted), before the peer
  // counts' lock (the destructor releases the counts of clients still being handed over).
  std::mutex handedLock_;
  Client* handed_[kMaxClients];  // guarded by handedLock_
  int handedCount_ = 0;          // guarded by handedLock_
};

}  // namespace kanadamari

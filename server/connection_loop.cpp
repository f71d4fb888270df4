#include "server/connection_loop.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "common/clock.h"
#include "common/wake_channel.h"
#include "server/client_io.h"
#include "server/loop_slice.h"

namespace kanadamari {

namespace {

// After running out of descriptors, accepting waits this long so the loop does not spin.
constexpr int kAcceptPauseMs = 100;
// Freed client records go back to the system once a loop has shrunk to a quarter of a peak at
// least this high, so that resident memory returns near its start after a crowd leaves.
constexpr int kTrimPeak = 32;

// Tags of the watched descriptors: the stop channel, the listener, the hand-over channel, the
// remote desk, then client i as i + 4.
constexpr uint32_t kStopTag = 0;
constexpr uint32_t kListenerTag = 1;
constexpr uint32_t kHandedTag = 2;
constexpr uint32_t kRemoteTag = 3;
constexpr uint32_t kFirstClientTag = 4;

bool IsTransientAcceptError(int error) {
  switch (error) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return error == EWOULDBLOCK;
  }
}

int64_t NowMs() {
  return MonotonicNs() / 1'000'000;
}

}  // namespace

int ServingGroup::LoadsAt(int64_t nowNs, LoopLoad loads[]) const {
  int running = loopCount.load(std::memory_order_acquire);
  for (int i = 0; i < running; ++i) {
    loads[i] = loops[i]->Busyness().Published(nowNs);
    loads[i].clients = loops[i]->Load();
  }
  return running;
}

ConnectionLoop* PlaceByBusyness(const ServingGroup& group, int64_t nowNs) {
  LoopLoad loads[kMaxLoops];
  int running = group.LoadsAt(nowNs, loads);
  return group.loops[PlaceConnection(loads, running)];
}

ConnectionLoop* ServingGroup::PlaceNew(int64_t nowNs) const {
  return placement(*this, nowNs);
}

ConnectionLoop* ServingGroup::HolderOfLongestIdle(int64_t nowNs) const {
  int running = loopCount.load(std::memory_order_acquire);
  ConnectionLoop* holder = nullptr;
  for (int i = 0; i < running; ++i) {
    if (holder == nullptr || loops[i]->OldestRequest() < holder->OldestRequest()) holder = loops[i];
  }
  if (holder == nullptr || holder->OldestRequest() > nowNs - kIdleBeforeMakingRoomNs) {
    return nullptr;
  }
  return holder;
}

ConnectionLoop::ConnectionLoop(ServingGroup* group, int index)
    : group_(group),
      index_(index),
      desk_(group->remoteTimeoutNs, &group->counters->Slot(index).remote) {
  context_.host = group->host;
  context_.store = group->store;
  context_.counters = &group->counters->Slot(index);
  context_.converter = &converter_;
  context_.stopCheck = PeerMayStopServer;
}

ConnectionLoop::~ConnectionLoop() {
  for (int i = 0; i < count_; ++i) DeleteClient(clients_[i]);
  std::lock_guard<std::mutex> guard(handedLock_);
  for (int i = 0; i < handedCount_; ++i) DeleteClient(handed_[i]);
}

bool ConnectionLoop::Watch(int operation, int fd, uint32_t events, uint32_t tag) {
  epoll_event event{};
  event.events = events;
  event.data.u32 = tag;
  return epoll_ctl(poller_.Get(), operation, fd, &event) == 0;
}

bool ConnectionLoop::Open() {
  poller_.Reset(epoll_create1(EPOLL_CLOEXEC));
  handedChannel_ = OpenWakeChannel();
  if (!poller_.Valid() || !handedChannel_.Valid()) return false;
  if (!Watch(EPOLL_CTL_ADD, group_->stop, EPOLLIN, kStopTag)) return false;
  if (!Watch(EPOLL_CTL_ADD, handedChannel_.Get(), EPOLLIN, kHandedTag)) return false;
  if (!desk_.Open() || !Watch(EPOLL_CTL_ADD, desk_.Poller(), EPOLLIN, kRemoteTag)) return false;
  context_.desk = &desk_;
  bool accepts = group_->listener >= 0 && group_->loops[0] == this;
  return !accepts || WatchListeners();
}

// Both listeners share one tag: a ready one is found by accepting from each.
bool ConnectionLoop::WatchListeners() {
  for (int listener : {group_->listener, group_->secondListener}) {
    if (listener >= 0 && !Watch(EPOLL_CTL_ADD, listener, EPOLLIN, kListenerTag)) {
      UnwatchListeners();
      return false;
    }
  }
  return true;
}

void ConnectionLoop::UnwatchListeners() {
  for (int listener : {group_->listener, group_->secondListener}) {
    if (listener >= 0) epoll_ctl(poller_.Get(), EPOLL_CTL_DEL, listener, nullptr);
  }
}

namespace {

uint32_t EventsFor(const Client& client) {
  uint32_t events = NextTurn(client) == ClientTurn::kReceive ? uint32_t{EPOLLIN} : 0;
  if (PendingBytes(client.output) > 0) events |= EPOLLOUT;
  return events;
}

}  // namespace

// Watches table entry i for what it waits for now; false when the poller refuses it.
bool ConnectionLoop::WatchClient(int operation, int i) {
  uint32_t events = EventsFor(*clients_[i]);
  if (operation == EPOLL_CTL_MOD && events == watching_[i]) return true;
  watching_[i] = events;
  return Watch(operation, clients_[i]->socket.Get(), events, kFirstClientTag + i);
}

// Puts a client already counted in load_ and the group's clients into the table.
bool ConnectionLoop::Insert(Client* client) {
  if (count_ >= kMaxClients) {
    DeleteClient(client);
    load_.fetch_sub(1, std::memory_order_relaxed);
    group_->clients.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  int i = count_++;
  clients_[i] = client;
  ready_[i] = 0;
  peakSinceTrim_ = std::max(peakSinceTrim_, count_);
  if (client->lastAnsweredNs < OldestRequest()) {
    oldestRequest_.store(client->lastAnsweredNs, std::memory_order_relaxed);
  }
  if (WatchClient(EPOLL_CTL_ADD, i)) return true;
  RemoveClient(i);  // no room to watch it
  return false;
}

namespace {

Client* NewClientOn(UniqueFd socket, bool loopbackPeer, TextEncoding encoding) {
  auto* client = new Client();
  client->socket = std::move(socket);
  client->loopbackPeer = loopbackPeer;
  client->encoding = encoding;
  return client;
}

// A client between requests: nothing of its input is left to interpret and nothing of its
// output to send, so a loop that watches its socket afresh serves it just the same.
bool Movable(const Client& client) {
  return !client.closing && client.wait == nullptr && !HasUnreadInput(client) &&
         PendingBytes(client.output) == 0;
}

}  // namespace

bool ConnectionLoop::AddClient(UniqueFd socket, bool loopbackPeer) {
  group_->clients.fetch_add(1, std::memory_order_relaxed);
  load_.fetch_add(1, std::memory_order_relaxed);
  Client* client = NewClientOn(std::move(socket), loopbackPeer, group_->clientEncoding);
  client->lastAnsweredNs = group_->env->NowNs();
  return Insert(client);
}

// Releases a client that is in no table: its record, its socket and its peer's count.
void ConnectionLoop::DeleteClient(Client* client) {
  if (client->peerCounted) group_->peers.Release(client->peer);
  delete client;
}

// Closes the client idle the longest, if it has made no request for kIdleBeforeMakingRoomNs
// at `nowNs`; false when none has been idle that long.
bool ConnectionLoop::MakeRoom(int64_t nowNs) {
  int idlest = -1;
  for (int i = 0; i < count_; ++i) {
    if (idlest < 0 || clients_[i]->lastAnsweredNs < clients_[idlest]->lastAnsweredNs) idlest = i;
  }
  if (idlest < 0 || clients_[idlest]->lastAnsweredNs > nowNs - kIdleBeforeMakingRoomNs) {
    return false;
  }
  RemoveClient(idlest);
  return true;
}

// Puts a newcomer counted beyond a full table in the place of the longest idle client, or turns
// it away with "9" when there is none to close any more.
void ConnectionLoop::InsertInPlaceOfIdle(Client* client) {
  client->makeRoom = false;
  if (MakeRoom(group_->env->NowNs())) {
    Insert(client);
    return;
  }
  send(client->socket.Get(), "9", 1, MSG_NOSIGNAL);
  DeleteClient(client);
  load_.fetch_sub(1, std::memory_order_relaxed);
  group_->clients.fetch_sub(1, std::memory_order_relaxed);
}

void ConnectionLoop::PublishOldestRequest() {
  int64_t oldest = INT64_MAX;
  for (int i = 0; i < count_; ++i) oldest = std::min(oldest, clients_[i]->lastAnsweredNs);
  oldestRequest_.store(oldest, std::memory_order_relaxed);
}

void ConnectionLoop::HandOver(Client* client) {
  load_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> guard(handedLock_);
    handed_[handedCount_++] = client;
  }
  WakeChannel(handedChannel_.Get());
}

void ConnectionLoop::ShedClients(int64_t nowNs) {
  LoopLoad loads[kMaxLoops];
  int running = group_->LoadsAt(nowNs, loads);
  if (index_ >= running) return;
  Shedding plan = PlanShedding(loads, running, index_);
  if (plan.target < 0) return;
  ConnectionLoop* target = group_->loops[plan.target];
  int shed = plan.clients;
  // Active in the window just closed or since: clients that move only when idle move no load.
  uint64_t activeSince = busy_.Window() - 1;
  for (int i = count_ - 1; i >= 0 && shed > 0; --i) {
    if (clients_[i]->activeWindow < activeSince || !Movable(*clients_[i])) continue;
    Client* client = Detach(i);
    load_.fetch_sub(1, std::memory_order_relaxed);
    target->HandOver(client);
    --shed;
  }
}

void ConnectionLoop::TakeHandedOver() {
  DrainWakeChannel(handedChannel_.Get());
  Client* taken[kMaxClients];
  int count = 0;
  {
    std::lock_guard<std::mutex> guard(handedLock_);
    count = handedCount_;
    std::copy(handed_, handed_ + count, taken);
    handedCount_ = 0;
  }
  for (int i = 0; i < count; ++i) {
    if (taken[i]->makeRoom) {
      InsertInPlaceOfIdle(taken[i]);
    } else {
      Insert(taken[i]);
    }
  }
}

// Takes entry i out of the table by moving the last entry into it, with its readiness, and
// returns its client; the counts stay. The socket leaves the poller first, since a copy of the
// descriptor elsewhere would keep it watched. The client moved into the entry is removed when it
// cannot be watched under its new tag.
Client* ConnectionLoop::Detach(int i) {
  int last = count_ - 1;
  Client* client = clients_[i];
  epoll_ctl(poller_.Get(), EPOLL_CTL_DEL, client->socket.Get(), nullptr);
  if (i != last) {
    clients_[i] = clients_[last];
    ready_[i] = ready_[last];
    watching_[i] = watching_[last];
  }
  clients_[last] = nullptr;
  count_ = last;
  if (i != last &&
      !Watch(EPOLL_CTL_MOD, clients_[i]->socket.Get(), watching_[i], kFirstClientTag + i)) {
    RemoveClient(i);
  }
  return client;
}

// Removes entry i and closes its client.
void ConnectionLoop::RemoveClient(int i) {
  DeleteClient(Detach(i));
  load_.fetch_sub(1, std::memory_order_relaxed);
  group_->clients.fetch_sub(1, std::memory_order_relaxed);
}

ConnectionLoop::AcceptResult ConnectionLoop::AcceptOne(int listener) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  UniqueFd fd(group_->env->Accept(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == EMFILE || errno == ENFILE) return AcceptResult::kPause;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return AcceptResult::kDrained;
    return IsTransientAcceptError(errno) ? AcceptResult::kSkipped : AcceptResult::kFailed;
  }
  const sockaddr* address = reinterpret_cast<sockaddr*>(&peer);
  bool loopbackPeer = IsLoopbackAddress(address, length);
  PeerKey key = PeerKeyOf(address, length);
  if (!loopbackPeer && !group_->peers.Admit(key)) {
    send(fd.Get(), "9", 1, MSG_NOSIGNAL);
    return AcceptResult::kRejectedBusy;
  }
  int64_t now = group_->env->NowNs();
  bool full = group_->clients.fetch_add(1, std::memory_order_relaxed) >= kMaxClients;
  ConnectionLoop* holder = full ? group_->HolderOfLongestIdle(now) : nullptr;
  if (full && holder == nullptr) {
    group_->clients.fetch_sub(1, std::memory_order_relaxed);
    if (!loopbackPeer) group_->peers.Release(key);
    send(fd.Get(), "9", 1, MSG_NOSIGNAL);
    return AcceptResult::kRejectedBusy;
  }
  // Replies are whole; there is nothing to gain from holding them back.
  int one = 1;
  setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Client* client = NewClientOn(std::move(fd), loopbackPeer, group_->clientEncoding);
  client->peerCounted = !loopbackPeer;
  client->peer = key;
  client->lastAnsweredNs = now;
  // A newcomer beyond a full table goes to the loop of the longest idle client, to take its place.
  client->makeRoom = full;
  ConnectionLoop* target = full ? holder : group_->PlaceNew(MonotonicNs());
  if (target != this) {
    target->HandOver(client);
  } else {
    load_.fetch_add(1, std::memory_order_relaxed);
    if (full) {
      InsertInPlaceOfIdle(client);
    } else {
      Insert(client);
    }
  }
  return AcceptResult::kAccepted;
}

// Accepts what is waiting, up to kAcceptBatch connections; false when accepting failed for good.
bool ConnectionLoop::AcceptBatch(int listener) {
  for (int n = 0; n < kAcceptBatch; ++n) {
    switch (AcceptOne(listener)) {
      case AcceptResult::kAccepted:
      case AcceptResult::kSkipped:
      case AcceptResult::kRejectedBusy:
        break;
      case AcceptResult::kDrained:
        return true;
      case AcceptResult::kPause:
        UnwatchListeners();
        acceptResumesAt_ = NowMs() + kAcceptPauseMs;
        return true;
      case AcceptResult::kFailed:
        return false;
    }
  }
  return true;
}

// Accepts from every listener; one that is not ready answers at once that it has nothing.
bool ConnectionLoop::AcceptFromListeners() {
  if (!AcceptBatch(group_->listener)) return false;
  return group_->secondListener < 0 || acceptResumesAt_ != 0 || AcceptBatch(group_->secondListener);
}

// Watches the listener again once an accept pause is over; the pause goes on if that fails.
void ConnectionLoop::ResumeAccepting() {
  if (acceptResumesAt_ == 0 || NowMs() < acceptResumesAt_) return;
  bool watched = WatchListeners();
  acceptResumesAt_ = watched ? 0 : NowMs() + kAcceptPauseMs;
}

// Polls for readiness without sleeping for up to kPollBeforeSleepNs; what epoll_wait returned
// last (0 when nothing became ready).
int ConnectionLoop::PollBriefly() {
  int64_t until = MonotonicNs() + kPollBeforeSleepNs;
  int events = 0;
  do {
    events = epoll_wait(poller_.Get(), events_, 4 + kMaxClients, 0);
  } while (events == 0 && MonotonicNs() < until);
  return events;
}

// Waits for readiness and records it per table entry; false when the wait fails for good.
bool ConnectionLoop::WaitForEvents(int timeoutMs, bool* stop, bool* listenerReady,
                                   bool* handedReady) {
  std::fill(ready_, ready_ + count_, 0);
  bool poll = readRequest_ && group_->pollBeforeSleep && timeoutMs != 0;
  readRequest_ = false;
  int events = poll ? PollBriefly() : 0;
  if (events == 0) events = epoll_wait(poller_.Get(), events_, 4 + kMaxClients, timeoutMs);
  int error = errno;
  passStartNs_ = MonotonicNs();
  if (busy_.WindowOver(passStartNs_)) {
    busy_.CloseWindow(passStartNs_, ThreadCpuNs());
    shedDue_ = true;
  }
  if (events < 0) return error == EINTR || error == ENOMEM;
  for (int e = 0; e < events; ++e) {
    uint32_t tag = events_[e].data.u32;
    if (tag == kStopTag) *stop = true;
    if (tag == kListenerTag) *listenerReady = true;
    if (tag == kHandedTag) *handedReady = true;
    if (tag == kRemoteTag) remoteReady_ = true;
    uint32_t i = tag - kFirstClientTag;
    if (tag >= kFirstClientTag && i < static_cast<uint32_t>(count_)) {
      ready_[i] = events_[e].events;
    }
  }
  return true;
}

// Acts on the readiness of one client.
ClientAction ConnectionLoop::ServeClient(Client* client, uint32_t ready) {
  if (ready & EPOLLIN) {
    client->lastRequestNs = passStartNs_;
    readRequest_ = true;
    if (client->activeWindow != busy_.Window()) {
      client->activeWindow = busy_.Window();
      busy_.NoteActiveClient();
    }
  }
  if (PendingBytes(client->output) > 0 && (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    if (!FlushClientOutput(client)) return ClientAction::kClose;
  }
  // A parked client that hung up has nothing left to wait for.
  if (client->wait != nullptr && (ready & (EPOLLERR | EPOLLHUP))) return ClientAction::kClose;
  if (client->closing) {
    return PendingBytes(client->output) == 0 || (ready & (EPOLLERR | EPOLLHUP))
               ? ClientAction::kClose
               : ClientAction::kKeep;
  }
  ClientTurn turn = NextTurn(*client);
  bool readable = (ready & (EPOLLIN | EPOLLERR | EPOLLHUP)) && turn == ClientTurn::kReceive;
  if (!readable && turn != ClientTurn::kInterpret) return ClientAction::kKeep;
  // The time is read before the replies are sent: a client that has its reply was stamped.
  int64_t now = group_->env->NowNs();
  uint32_t answered = client->answered;
  ClientAction action = HandleClientData(client, context_);
  if (client->answered != answered) client->lastAnsweredNs = now;
  return action;
}

void ConnectionLoop::ReturnFreedMemory() {
  if (peakSinceTrim_ < kTrimPeak || count_ > peakSinceTrim_ / 4) return;
  malloc_trim(0);
  peakSinceTrim_ = count_;
}

// Serves the ready clients in table order, only those quiet for kQuietNs when `quietOnly`, and
// marks them served; false when one stops the server. `removed` is set when a client left.
bool ConnectionLoop::ServeReady(bool quietOnly, bool* removed) {
  for (int i = 0; i < count_;) {
    if (ready_[i] == 0 || (quietOnly && passStartNs_ - clients_[i]->lastRequestNs < kQuietNs)) {
      ++i;
      continue;
    }
    ClientAction action = ServeClient(clients_[i], ready_[i]);
    if (action == ClientAction::kStopServer) return false;
    if (action == ClientAction::kKeep && WatchClient(EPOLL_CTL_MOD, i)) {
      ready_[i] = 0;
      ++i;
      continue;
    }
    RemoveClient(i);
    *removed = true;
  }
  return true;
}

// The wait of a pass shortened to the earliest deadline of a remote request.
int ConnectionLoop::RemoteWaitMs(int timeoutMs) const {
  int64_t deadline = desk_.Deadline();
  if (deadline == INT64_MAX) return timeoutMs;
  int64_t left = std::max<int64_t>(deadline - MonotonicNs(), 0);
  int wait = static_cast<int>(std::min<int64_t>((left + 999'999) / 1'000'000, INT_MAX));
  return timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
}

// Lets the desk take what its links received or what timed out, and goes on with the parked
// clients whose answers came, in table order. False when one stops the server.
bool ConnectionLoop::ResumeParked() {
  bool due = remoteReady_ || desk_.Deadline() <= passStartNs_;
  remoteReady_ = false;
  if (!due || !desk_.Progress(MonotonicNs())) return true;
  for (int i = 0; i < count_;) {
    if (clients_[i]->wait == nullptr) {
      ++i;
      continue;
    }
    int64_t now = group_->env->NowNs();
    uint32_t answered = clients_[i]->answered;
    ClientAction action = ResumeClient(clients_[i], context_);
    if (clients_[i]->answered != answered) clients_[i]->lastAnsweredNs = now;
    if (action == ClientAction::kStopServer) return false;
    if (action == ClientAction::kKeep && WatchClient(EPOLL_CTL_MOD, i)) {
      ++i;
      continue;
    }
    RemoveClient(i);
  }
  return true;
}

ConnectionLoop::Pass ConnectionLoop::RunPass(int timeoutMs) {
  ResumeAccepting();
  if (acceptResumesAt_ != 0) {
    int pause = static_cast<int>(std::max<int64_t>(acceptResumesAt_ - NowMs(), 0));
    timeoutMs = timeoutMs < 0 ? pause : std::min(timeoutMs, pause);
  }
  timeoutMs = RemoteWaitMs(timeoutMs);
  bool stop = false;
  bool listenerReady = false;
  bool handedReady = false;
  if (!WaitForEvents(timeoutMs, &stop, &listenerReady, &handedReady)) return Pass::kFailed;
  if (stop) return Pass::kStop;
  if (handedReady) TakeHandedOver();
  if (listenerReady && !AcceptFromListeners()) return Pass::kFailed;
  bool removed = false;
  if (!ResumeParked() || !ServeReady(true, &removed) || !ServeReady(false, &removed)) {
    WakeChannel(group_->stop);
    return Pass::kStop;
  }
  if (removed) ReturnFreedMemory();
  if (shedDue_) {
    shedDue_ = false;
    ShedClients(MonotonicNs());
  }
  PublishOldestRequest();
  // With no client left (gone or shed to another loop), a list the store has replaced since is
  // not kept open by this loop.
  if (count_ == 0) context_.store.Release();
  return Pass::kGoOn;
}

ServerEnd ConnectionLoop::Run() {
  AskShortSlice();
  for (;;) {
    switch (RunPass(-1)) {
      case Pass::kGoOn:
        break;
      case Pass::kStop:
        return ServerEnd::kStopped;
      case Pass::kFailed:
        return ServerEnd::kFailed;
    }
  }
}

}  // namespace kanadamari

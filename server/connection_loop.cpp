#include "server/connection_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "server/peer_address.h"
#include "server/protocol.h"

namespace {

// After running out of descriptors, accepting waits this long so the loop does not spin.
constexpr int kAcceptPauseMs = 100;

// Tags of the watched descriptors: the wake-up channel, the listener, then client i as i + 2.
constexpr uint32_t kWakeTag = 0;
constexpr uint32_t kListenerTag = 1;
constexpr uint32_t kFirstClientTag = 2;

ClientTable g_table;
epoll_event g_events[2 + kMaxClients];
uint32_t g_ready[kMaxClients];     // readiness of each table entry in the current pass
uint32_t g_watching[kMaxClients];  // the events each table entry is watched for
std::atomic<PeerCheck> g_peerCheck{IsLoopbackAddress};

enum class AcceptResult { kAccepted, kSkipped, kRejectedBusy, kPause, kFailed };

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

AcceptResult AcceptClient(int listener) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  UniqueFd fd(
      accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == EMFILE || errno == ENFILE) return AcceptResult::kPause;
    return IsTransientAcceptError(errno) ? AcceptResult::kSkipped : AcceptResult::kFailed;
  }
  if (g_table.count >= kMaxClients) {
    send(fd.Get(), "9", 1, MSG_NOSIGNAL);
    return AcceptResult::kRejectedBusy;
  }
  // Replies are whole; there is nothing to gain from holding them back.
  int one = 1;
  setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Client& client = g_table.clients[g_table.count++];
  client = Client();
  client.socket = std::move(fd);
  client.loopbackPeer = g_peerCheck.load()(reinterpret_cast<sockaddr*>(&peer), length);
  return AcceptResult::kAccepted;
}

uint32_t EventsFor(const Client& client) {
  uint32_t events = ClientWantsInput(client) ? uint32_t{EPOLLIN} : 0;
  if (PendingBytes(client.output) > 0) events |= EPOLLOUT;
  return events;
}

bool Watch(int poller, int operation, int fd, uint32_t events, uint32_t tag) {
  epoll_event event{};
  event.events = events;
  event.data.u32 = tag;
  return epoll_ctl(poller, operation, fd, &event) == 0;
}

// Watches table entry i for what it waits for now; false when the poller refuses it.
bool WatchClient(int poller, int operation, int i) {
  uint32_t events = EventsFor(g_table.clients[i]);
  if (operation == EPOLL_CTL_MOD && events == g_watching[i]) return true;
  g_watching[i] = events;
  return Watch(poller, operation, g_table.clients[i].socket.Get(), events, kFirstClientTag + i);
}

// Acts on the readiness of one client: 0 keep, 1 close, 2 stop the server.
int ServeClient(Client* client, uint32_t ready) {
  if (PendingBytes(client->output) > 0 && (ready & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    if (FlushClientOutput(client) < 0) return 1;
  }
  if (client->closing) {
    return PendingBytes(client->output) == 0 || (ready & (EPOLLERR | EPOLLHUP)) ? 1 : 0;
  }
  if ((ready & (EPOLLIN | EPOLLERR | EPOLLHUP)) && ClientWantsInput(*client)) {
    return HandleClientData(client);
  }
  return 0;
}

// Removes entry i by moving the last entry into it, with its readiness. The socket leaves the
// poller before it is closed, since a copy of the descriptor elsewhere would keep it watched. A
// moved client that cannot be watched under its new tag is removed as well.
void RemoveClient(int poller, int i) {
  int last = g_table.count - 1;
  epoll_ctl(poller, EPOLL_CTL_DEL, g_table.clients[i].socket.Get(), nullptr);
  g_table.clients[i].socket.Reset();
  if (i != last) {
    g_table.clients[i] = std::move(g_table.clients[last]);
    g_ready[i] = g_ready[last];
    g_watching[i] = g_watching[last];
  }
  g_table.clients[last] = Client();
  g_table.count = last;
  if (i != last && !Watch(poller, EPOLL_CTL_MOD, g_table.clients[i].socket.Get(), g_watching[i],
                          kFirstClientTag + i)) {
    RemoveClient(poller, i);
  }
}

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for readiness and records it per table entry; false when the wait fails for good.
// *wake and *listenerReady tell whether those two are ready.
bool WaitForEvents(int poller, int timeoutMs, bool* wake, bool* listenerReady) {
  std::fill(g_ready, g_ready + g_table.count, 0);
  int events = epoll_wait(poller, g_events, 2 + kMaxClients, timeoutMs);
  if (events < 0) return errno == EINTR || errno == ENOMEM;
  for (int e = 0; e < events; ++e) {
    uint32_t tag = g_events[e].data.u32;
    if (tag == kWakeTag) *wake = true;
    if (tag == kListenerTag) *listenerReady = true;
    uint32_t i = tag - kFirstClientTag;
    if (tag >= kFirstClientTag && i < static_cast<uint32_t>(g_table.count)) {
      g_ready[i] = g_events[e].events;
    }
  }
  return true;
}

// Accepts one connection and watches it.
AcceptResult AcceptAndWatch(int poller, int listener, int64_t* acceptResumesAt) {
  AcceptResult accepted = AcceptClient(listener);
  if (accepted == AcceptResult::kPause) {
    epoll_ctl(poller, EPOLL_CTL_DEL, listener, nullptr);
    *acceptResumesAt = NowMs() + kAcceptPauseMs;
  }
  if (accepted != AcceptResult::kAccepted) return accepted;
  int i = g_table.count - 1;
  g_ready[i] = 0;
  if (!WatchClient(poller, EPOLL_CTL_ADD, i)) RemoveClient(poller, i);  // no room to watch it
  return accepted;
}

// Watches the listener again once an accept pause is over; the pause goes on if that fails.
void ResumeAccepting(int poller, int listener, int64_t* acceptResumesAt) {
  if (*acceptResumesAt == 0 || NowMs() < *acceptResumesAt) return;
  bool watched = Watch(poller, EPOLL_CTL_ADD, listener, EPOLLIN, kListenerTag);
  *acceptResumesAt = watched ? 0 : NowMs() + kAcceptPauseMs;
}

}  // namespace

ClientTable& ServerClientTable() {
  return g_table;
}

void CloseAllClients() {
  for (int i = 0; i < g_table.count; ++i) g_table.clients[i] = Client();
  g_table.count = 0;
}

int RunConnectionLoop(int listener, int wake) {
  UniqueFd poller(epoll_create1(EPOLL_CLOEXEC));
  if (!poller.Valid() || !Watch(poller.Get(), EPOLL_CTL_ADD, wake, EPOLLIN, kWakeTag) ||
      !Watch(poller.Get(), EPOLL_CTL_ADD, listener, EPOLLIN, kListenerTag)) {
    return 1;
  }
  for (int i = 0; i < g_table.count; ++i) {
    if (!WatchClient(poller.Get(), EPOLL_CTL_ADD, i)) return 1;
  }
  int64_t acceptResumesAt = 0;
  for (;;) {
    ResumeAccepting(poller.Get(), listener, &acceptResumesAt);
    int64_t pause = acceptResumesAt == 0 ? -1 : std::max<int64_t>(acceptResumesAt - NowMs(), 0);
    bool wakeReady = false;
    bool listenerReady = false;
    if (!WaitForEvents(poller.Get(), static_cast<int>(pause), &wakeReady, &listenerReady)) {
      return 1;
    }
    if (wakeReady) return 0;
    if (listenerReady) {
      AcceptResult accepted = AcceptAndWatch(poller.Get(), listener, &acceptResumesAt);
      if (accepted == AcceptResult::kFailed) return 1;
      if (accepted == AcceptResult::kRejectedBusy) continue;
    }
    for (int i = 0; i < g_table.count;) {
      if (g_ready[i] == 0) {
        ++i;
        continue;
      }
      int result = ServeClient(&g_table.clients[i], g_ready[i]);
      if (result == 2) return 0;
      if (result == 0 && WatchClient(poller.Get(), EPOLL_CTL_MOD, i)) {
        ++i;
        continue;
      }
      RemoveClient(poller.Get(), i);
    }
  }
}

void SetPeerCheckForTests(PeerCheck check) {
  g_peerCheck.store(check == nullptr ? IsLoopbackAddress : check);
}

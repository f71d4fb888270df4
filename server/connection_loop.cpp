#include "server/connection_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "server/peer_address.h"
#include "server/protocol.h"

namespace {

// After running out of descriptors, accepting waits this long so the loop does not spin.
constexpr int kAcceptPauseMs = 100;

ClientTable g_table;
pollfd g_watched[2 + kMaxClients];
short g_ready[kMaxClients];  // readiness of each table entry in the current pass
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

short EventsFor(const Client& client) {
  short events = ClientWantsInput(client) ? POLLIN : 0;
  if (PendingBytes(client.output) > 0) events |= POLLOUT;
  return events;
}

// Acts on the readiness of one client: 0 keep, 1 close, 2 stop the server.
int ServeClient(Client* client, short ready) {
  if (ready & POLLNVAL) return 1;
  if (PendingBytes(client->output) > 0 && (ready & (POLLOUT | POLLERR | POLLHUP))) {
    if (FlushClientOutput(client) < 0) return 1;
  }
  if (client->closing) {
    return PendingBytes(client->output) == 0 || (ready & (POLLERR | POLLHUP)) ? 1 : 0;
  }
  if ((ready & (POLLIN | POLLERR | POLLHUP)) && ClientWantsInput(*client)) {
    return HandleClientData(client);
  }
  return 0;
}

// Removes entry i by moving the last entry into it, with its readiness.
void RemoveClient(int i) {
  int last = g_table.count - 1;
  g_table.clients[i].socket.Reset();
  if (i != last) {
    g_table.clients[i] = std::move(g_table.clients[last]);
    g_ready[i] = g_ready[last];
  }
  g_table.clients[last] = Client();
  g_table.count = last;
}

int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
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
  int64_t acceptResumesAt = 0;
  for (;;) {
    int64_t pause = acceptResumesAt == 0 ? 0 : acceptResumesAt - NowMs();
    if (pause <= 0) acceptResumesAt = pause = 0;
    g_watched[0] = {wake, POLLIN, 0};
    g_watched[1] = {pause > 0 ? -1 : listener, POLLIN, 0};
    int watchedClients = g_table.count;
    for (int i = 0; i < watchedClients; ++i) {
      g_watched[2 + i] = {g_table.clients[i].socket.Get(), EventsFor(g_table.clients[i]), 0};
    }
    int events = poll(g_watched, 2 + watchedClients, pause > 0 ? static_cast<int>(pause) : -1);
    if (events < 0) {
      if (errno == EINTR || errno == ENOMEM) continue;
      return 1;
    }
    if (g_watched[0].revents != 0) return 0;
    for (int i = 0; i < watchedClients; ++i) g_ready[i] = g_watched[2 + i].revents;
    if (g_watched[1].revents != 0) {
      AcceptResult accepted = AcceptClient(listener);
      if (accepted == AcceptResult::kFailed) return 1;
      if (accepted == AcceptResult::kPause) acceptResumesAt = NowMs() + kAcceptPauseMs;
      if (accepted == AcceptResult::kRejectedBusy) continue;
      if (accepted == AcceptResult::kAccepted) g_ready[g_table.count - 1] = 0;
    }
    for (int i = 0; i < g_table.count;) {
      int result = g_ready[i] == 0 ? 0 : ServeClient(&g_table.clients[i], g_ready[i]);
      if (result == 2) return 0;
      if (result == 1) {
        RemoveClient(i);
        continue;
      }
      ++i;
    }
  }
}

void SetPeerCheckForTests(PeerCheck check) {
  g_peerCheck.store(check == nullptr ? IsLoopbackAddress : check);
}

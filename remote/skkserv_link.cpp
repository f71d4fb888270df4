/*
 * Talks to one SKK server over a non-blocking socket, with several requests under way at once. Ask
 * queues the request bytes and a waiting entry, connecting first if there is no socket; Progress
 * then finishes the connection, sends, receives and gives each reply line to the oldest waiting
 * entry. That order is the only tie between a reply and its request, so a failure with requests
 * waiting ends them all and drops the connection.
 */
#include "remote/skkserv_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "remote/upstream_reply.h"

namespace kanadamari {

namespace {

// A reply line longer than this is no SKK reply: the connection is given up.
constexpr std::size_t kMaxReplyLine = 1 << 20;

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

SkkservLink::SkkservLink(const SkkservSource& source, const LinkPlace& place)
    : source_(source), place_(place) {}

void SkkservLink::Ask(char command, std::string_view key, TextEncoding client, AnswerRef answer,
                      int64_t nowNs) {
  std::string_view sent;
  // A request that is skipped, or whose key does not convert to the server's encoding, ends here
  // as nothing found, neither queued nor counted as asked.
  if (source_.Health().Skipping(nowNs) ||
      !place_.converter->Convert(client, source_.Encoding(), key, &sent)) {
    answer->done = true;
    return;
  }
  out_ += command;
  out_.append(sent);
  // Queued before connecting, so that Fail below finishes this request too.
  waiting_.push_back(Waiting{client, std::move(answer), nowNs + place_.timeoutNs});
  CountRemote(&place_.counters->asked);
  if (!socket_.Valid() && !Connect()) {
    Fail(nowNs, "cannot connect: " + std::string(std::strerror(errno)), false);
    return;
  }
  // While the connection is being made the bytes stay in out_; Watch asks for EPOLLOUT and
  // Progress sends them.
  if (!connecting_ && !Send()) {
    Fail(nowNs, "the connection failed", false);
    return;
  }
  Watch();
}

bool SkkservLink::Connect() {
  const ResolvedAddress& address = source_.Address();
  socket_.Reset(
      socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket_.Valid()) return false;
  int one = 1;
  // Sends each short request at once instead of holding it until earlier data is acknowledged.
  setsockopt(socket_.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The new socket is not in the poller yet, so the next Watch must add it, not modify it.
  watched_ = 0;
  if (connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) ==
      0) {
    connecting_ = false;
    return true;
  }
  if (errno != EINPROGRESS) {
    // Closing the socket may overwrite errno, which Ask reads for its message.
    int error = errno;
    socket_.Reset();
    errno = error;
    return false;
  }
  connecting_ = true;
  return true;
}

// Whether the connection under way is made; *failed when it was refused.
bool SkkservLink::FinishConnect(bool* failed) {
  pollfd check{socket_.Get(), POLLOUT, 0};
  // A zero timeout keeps the loop from blocking; false with *failed untouched means still under
  // way.
  if (poll(&check, 1, 0) <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // A socket turns writable on a refused connection as well; SO_ERROR tells the two apart.
  if (getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    errno = error;
    *failed = true;
    return false;
  }
  connecting_ = false;
  return true;
}

bool SkkservLink::Send() {
  while (!out_.empty()) {
    ssize_t sent = send(socket_.Get(), out_.data(), out_.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      // A full socket buffer is no failure: the rest stays in out_ until the socket is writable.
      // MSG_NOSIGNAL above makes a closed peer an error here, not a SIGPIPE.
      return WouldBlock(errno);
    }
    out_.erase(0, static_cast<std::size_t>(sent));
  }
  return true;
}

bool SkkservLink::Receive() {
  char block[4096];
  for (;;) {
    ssize_t received = recv(socket_.Get(), block, sizeof block, 0);
    if (received > 0) {
      in_.append(block, static_cast<std::size_t>(received));
      if (in_.size() > kMaxReplyLine && in_.find('\n') == std::string::npos) return false;
      continue;
    }
    if (received == 0) return false;
    if (errno == EINTR) continue;
    return WouldBlock(errno);
  }
}

void SkkservLink::Fill(const Waiting& waiting, std::string_view line) {
  RemoteAnswer& answer = *waiting.answer;
  answer.done = true;
  std::string_view slots = UpstreamCandidates(line);
  if (slots.empty()) return;
  std::string_view text =
      place_.converter->ConvertCandidates(source_.Encoding(), waiting.client, slots);
  answer.text.assign(text);
  answer.found = !text.empty();
}

// Matches the whole reply lines received to the requests in order; true when one was filled.
bool SkkservLink::TakeReplies() {
  bool filled = false;
  std::size_t at = 0;
  for (std::size_t end; (end = in_.find('\n', at)) != std::string::npos; at = end + 1) {
    if (waiting_.empty()) break;  // a line nobody asked for: dropped below
    Fill(waiting_.front(), std::string_view(in_).substr(at, end - at));
    waiting_.pop_front();
    CountRemote(&place_.counters->answered);
    filled = true;
  }
  // With two requests waiting, "1/a/\n1/b" fills the first and keeps "1/b" for the second; with
  // one waiting, the rest is dropped, so that it cannot answer a later request.
  in_.erase(0, waiting_.empty() ? in_.size() : at);
  if (filled) source_.Health().Answered();
  return filled;
}

bool SkkservLink::Progress(int64_t nowNs) {
  if (!socket_.Valid()) return false;
  bool failed = false;
  if (connecting_ && !FinishConnect(&failed)) {
    if (failed) Fail(nowNs, "refused the connection", false);
    if (!failed && !waiting_.empty() && waiting_.front().deadlineNs <= nowNs) {
      Fail(nowNs, "did not answer in time", true);
      failed = true;
    }
    return failed;
  }
  bool open = Send() && Receive();
  // Run even when the connection has just closed, so that replies received before the close still
  // reach their requests.
  bool filled = TakeReplies();
  if (!open) {
    // A server that closes an idle connection is asked again over a new one; one that closes
    // with requests waiting is down.
    if (waiting_.empty()) {
      socket_.Reset();
      in_.clear();
      return filled;
    }
    Fail(nowNs, "closed the connection", false);
    return true;
  }
  // Each request gets the same timeout, so the front one is due first; once it is late, those
  // behind it end with it.
  if (!waiting_.empty() && waiting_.front().deadlineNs <= nowNs) {
    Fail(nowNs, "did not answer in time", true);
    return true;
  }
  Watch();
  return filled;
}

int64_t SkkservLink::Deadline() const {
  return waiting_.empty() ? INT64_MAX : waiting_.front().deadlineNs;
}

// Every waiting request ends as nothing found, and the connection is closed: a late reply
// could no longer be matched to its request.
void SkkservLink::Fail(int64_t nowNs, const std::string& why, bool timedOut) {
  for (Waiting& waiting : waiting_) {
    waiting.answer->done = true;
    if (timedOut) CountRemote(&place_.counters->timedOut);
  }
  waiting_.clear();
  out_.clear();
  in_.clear();
  socket_.Reset();
  connecting_ = false;
  watched_ = 0;
  source_.Health().Failed(nowNs, why);
}

void SkkservLink::Watch() {
  if (!socket_.Valid()) return;
  uint32_t events = EPOLLIN;
  if (connecting_ || !out_.empty()) events |= EPOLLOUT;
  // Spares a system call when nothing changed; EPOLLOUT is dropped once out_ is empty, or a
  // writable socket would keep waking the loop.
  if (events == watched_) return;
  epoll_event event{};
  event.events = events;
  int operation = watched_ == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(place_.poller, operation, socket_.Get(), &event) == 0) watched_ = events;
}

}  // namespace kanadamari

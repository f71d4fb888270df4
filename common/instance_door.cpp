/*
 * Lets two processes exchange one short line each over a Unix stream socket. The listening side
 * calls OpenInstanceDoor, then AcceptShowRequest for a connection and AnswerShown on the same
 * client; the other side does its whole part in KnockOnInstanceDoor. Both sides share SendAll and
 * ReadLine and compare all the received text with the expected line, so extra bytes are a
 * mismatch.
 */
#include "common/instance_door.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kanadamari {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownAnswer[] = "shown\n";

bool FillAddress(const std::string& path, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  // The path needs room for its ending zero: with the 108 bytes of sun_path on Linux, 107
  // characters fit and 108 do not.
  if (path.size() >= sizeof address->sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads into `line` until a newline, the peer's end, or the deadline.
bool ReadLine(int fd, int timeoutMs, std::string* line) {
  // One deadline covers all rounds, so a peer that sends byte by byte cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[64];
  // Reaching 64 bytes without a newline also ends the loop and returns true; the callers'
  // comparison then rejects the text.
  while (line->find('\n') == std::string::npos && line->size() < sizeof buffer) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready = {fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    line->append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void SendAll(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE, which by default
    // ends the process.
    ssize_t n = ::send(fd, text, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// Only a final ".lock" is cut: a/b.lock becomes a/b.door, and a path without that ending just gets
// ".door" added.
std::string InstanceDoorPath(const std::string& lockPath) {
  const std::string suffix = ".lock";
  std::string base = lockPath;
  if (base.size() >= suffix.size() &&
      base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
    base.resize(base.size() - suffix.size());
  }
  return base + ".door";
}

UniqueFd OpenInstanceDoor(const std::string& path) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return UniqueFd();
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fd;
  struct stat status;
  // bind fails on an existing path, so an old socket has to go first. Other kinds of file, links
  // included, are left in place, and bind then fails.
  if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
  // Created private: the socket's mode is what the umask leaves of 0777.
  mode_t previous = ::umask(0177);
  // 0777 less 0177 leaves 0600. The umask belongs to the whole process, so it is put back right
  // after bind.
  int bound = ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::listen(fd.Get(), 4) != 0) return UniqueFd();
  return fd;
}

DoorAnswer KnockOnInstanceDoor(const std::string& path, int timeoutMs) {
  sockaddr_un address;
  if (!FillAddress(path, &address)) return DoorAnswer::kNoAnswer;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return DoorAnswer::kNoAnswer;
  // A socket file whose listener is gone refuses the connection, which counts as no answer.
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return DoorAnswer::kNoAnswer;
  }
  SendAll(fd.Get(), kShowRequest);
  std::string answer;
  if (!ReadLine(fd.Get(), timeoutMs, &answer)) return DoorAnswer::kNoAnswer;
  return answer == kShownAnswer ? DoorAnswer::kShown : DoorAnswer::kNoAnswer;
}

bool AcceptShowRequest(int door, int timeoutMs, UniqueFd* client) {
  // The accepted socket is blocking, unlike the door; the poll in ReadLine bounds the wait for the
  // request. *client keeps the connection even when the request is wrong or late.
  client->Reset(::accept4(door, nullptr, nullptr, SOCK_CLOEXEC));
  if (!client->Valid()) return false;
  std::string request;
  return ReadLine(client->Get(), timeoutMs, &request) && request == kShowRequest;
}

void AnswerShown(const UniqueFd& client) {
  if (client.Valid()) SendAll(client.Get(), kShownAnswer);
}

}  // namespace kanadamari

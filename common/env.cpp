/*
 * Forwards the Env members to system and library calls, turning some C results into simpler
 * values. HomeOfUser and OwnHome share HomeFrom and differ only in the lookup they hand it.
 * DefaultEnv gives out one shared object, created on the first call.
 */
#include "common/env.h"

#include <netdb.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <vector>

#include "common/clock.h"

namespace kanadamari {

namespace {

// The home directory of the user database entry `lookup` (getpwnam_r or getpwuid_r) finds; empty
// without one.
template <typename Lookup>
std::string HomeFrom(Lookup lookup) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user need not be an error to these lookups: they can return 0 and leave found null,
  // so both are checked.
  if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return std::string();
  }
  // pw_dir points into buffer, so it is copied into the returned string before buffer goes.
  return found->pw_dir;
}

}  // namespace

int Env::Socket(int domain, int type, int protocol) {
  return ::socket(domain, type, protocol);
}

int Env::Accept(int listener, sockaddr* address, socklen_t* length, int flags) {
  return ::accept4(listener, address, length, flags);
}

bool Env::HostName(char* name, std::size_t size) {
  // gethostname may leave a cut name without its ending zero, so the last byte is kept back for
  // it.
  if (size == 0 || ::gethostname(name, size - 1) != 0) return false;
  name[size - 1] = '\0';
  return true;
}

int Env::LookupHostAddresses(const char* hostName, in_addr* addresses, int capacity) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo would list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(hostName, nullptr, &hints, &found) != 0) return -1;
  int count = 0;
  for (addrinfo* entry = found; entry != nullptr && count < capacity; entry = entry->ai_next) {
    // The cast to sockaddr_in holds because the hints ask for AF_INET only.
    addresses[count++] = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
  }
  ::freeaddrinfo(found);
  return count;
}

std::string Env::HomeOfUser(const std::string& name) {
  return HomeFrom([&name](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
  });
}

std::string Env::OwnHome() {
  return HomeFrom([](passwd* entry, char* buffer, std::size_t size, passwd** found) {
    return ::getpwuid_r(::getuid(), entry, buffer, size, found);
  });
}

int Env::AddInotifyWatch(int inotify, const char* directory, uint32_t mask) {
  return ::inotify_add_watch(inotify, directory, mask);
}

bool Env::DirectoryWritable(const std::string& directory) {
  return ::access(directory.c_str(), W_OK) == 0;
}

int64_t Env::NowNs() {
  return MonotonicNs();
}

Env* DefaultEnv() {
  static Env env;
  return &env;
}

}  // namespace kanadamari

#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kanadamari {

// The calls to the system that tests replace, in one place. The program passes DefaultEnv() to
// what makes these calls (ServerOptions::env, HostReply::Begin, IndexPlaces, the
// DictionaryStore, the StoreFollower, UserDirsFromEnvironment); a test derives from Env, overrides
// what it fakes and passes its own. Only what a test must replace goes through here; every other
// system call is made directly.
//
// Each member makes the real call; every one may be called from any thread at once, so a test's
// override must allow that too. An Env must outlive everything given it: a host lookup running
// in the background may outlive its server, so an Env given to a server lives as long as the
// process.
class Env {
 public:
  Env() = default;
  virtual ~Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

  // socket(2): the listeners' sockets. A test refuses AF_INET6 with EAFNOSUPPORT, as a machine
  // without IPv6 does.
  virtual int Socket(int domain, int type, int protocol);

  // accept4(2) on a listener, with the peer's address. A test rewrites the address to play a
  // peer on another host.
  virtual int Accept(int listener, sockaddr* address, socklen_t* length, int flags);

  // gethostname(2) into `name` (`size` bytes, always zero-ended); false with errno set.
  virtual bool HostName(char* name, std::size_t size);

  // Fills up to `capacity` IPv4 addresses of `hostName` from the system's resolver
  // (getaddrinfo) and returns their count, or -1 when the name cannot be looked up.
  virtual int LookupHostAddresses(const char* hostName, in_addr* addresses, int capacity);

  // The home directory of the user `name` in the user database (getpwnam); empty for an unknown
  // user.
  virtual std::string HomeOfUser(const std::string& name);

  // The running user's home directory in the user database (getpwuid of the real user); empty
  // when it has no entry.
  virtual std::string OwnHome();

  // inotify_add_watch(2): the dictionary follower's watches. A test finds the watch limit
  // reached.
  virtual int AddInotifyWatch(int inotify, const char* directory, uint32_t mask);

  // Whether the user may create files in `directory`.
  virtual bool DirectoryWritable(const std::string& directory);

  // The monotonic clock (CLOCK_MONOTONIC) in nanoseconds: what idle connections are measured by.
  virtual int64_t NowNs();
};

// The real calls: one Env without state, alive for the whole process.
Env* DefaultEnv();

}  // namespace kanadamari

#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "common/env.h"

namespace kanadamari {

// The reply to the host request "3": the local host name, ":" and the dotted address for each of
// its IPv4 addresses (in lookup order, duplicates removed), then ": ". Never longer than 511
// bytes: addresses that do not fit are left out.

// Writes the reply for `name` and its addresses into `out` (512 bytes) and returns its length.
std::size_t FormatHostReply(const char* name, const in_addr* addresses, int count, char* out);

// One server's host reply. Until the addresses are known (or when they cannot be looked up) it is
// the name followed by ": ", so a resolver that does not answer delays nothing. Text() is safe
// from any thread while the owner lives; Begin and the Resolve calls are made by the owner.
class HostReply {
 public:
  HostReply();
  ~HostReply();
  HostReply(const HostReply&) = delete;
  HostReply& operator=(const HostReply&) = delete;

  // Takes the host name from `env`, which also looks its addresses up; `env` must outlive every
  // lookup, those in the background included. False when the host name cannot be obtained.
  bool Begin(Env* env);

  // Looks the addresses up now, on the calling thread.
  void Resolve();

  // Looks the addresses up on a thread of its own and returns at once. A result that comes
  // later than `limitMs` after this call is dropped and the name-only reply stays. The thread
  // may outlive this object; it then only finishes its lookup.
  void ResolveInBackground(int limitMs);

  std::string_view Text() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kanadamari

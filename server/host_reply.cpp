#include "server/host_reply.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "common/clock.h"

namespace kanadamari {

namespace {

constexpr std::size_t kHostReplySize = 512;  // terminator included
constexpr int kMaxAddresses = 64;            // ":" plus at least 7 characters each fill 512 bytes

bool SeenBefore(const in_addr* addresses, int index) {
  for (int i = 0; i < index; ++i) {
    if (addresses[i].s_addr == addresses[index].s_addr) return true;
  }
  return false;
}

// Appends `piece` when it still leaves room for the closing ": " and the terminator.
bool AppendIfRoom(char* out, std::size_t* length, const char* piece) {
  std::size_t size = std::strlen(piece);
  if (*length + size + 2 >= kHostReplySize) return false;
  std::memcpy(out + *length, piece, size);
  *length += size;
  return true;
}

int64_t NowMs() {
  return MonotonicNs() / 1'000'000;
}

}  // namespace

std::size_t FormatHostReply(const char* name, const in_addr* addresses, int count, char* out) {
  std::size_t length = 0;
  AppendIfRoom(out, &length, name);
  for (int i = 0; i < count; ++i) {
    if (SeenBefore(addresses, i)) continue;
    char piece[1 + INET_ADDRSTRLEN] = ":";
    inet_ntop(AF_INET, &addresses[i], piece + 1, INET_ADDRSTRLEN);
    if (!AppendIfRoom(out, &length, piece)) break;
  }
  std::memcpy(out + length, ": ", 3);
  return length + 2;
}

// Shared with the resolving thread. `full` is written only before `resolved` is set, and read
// only after it is seen set.
struct HostReply::State {
  Env* env = nullptr;
  char name[kHostReplySize - 2] = {};
  char nameOnly[kHostReplySize] = {};
  std::size_t nameOnlyLength = 0;
  char full[kHostReplySize] = {};
  std::size_t fullLength = 0;
  std::atomic<bool> resolved{false};

  void Resolve(int64_t deadlineMs) {
    in_addr addresses[kMaxAddresses];
    int count = env->LookupHostAddresses(name, addresses, kMaxAddresses);
    if (deadlineMs != 0 && NowMs() > deadlineMs) return;
    fullLength = FormatHostReply(name, addresses, count, full);
    resolved.store(true, std::memory_order_release);
  }
};

HostReply::HostReply() : state_(std::make_shared<State>()) {}

HostReply::~HostReply() = default;

bool HostReply::Begin(Env* env) {
  State& state = *state_;
  state.env = env;
  if (!env->HostName(state.name, sizeof state.name)) return false;
  state.nameOnlyLength = FormatHostReply(state.name, nullptr, 0, state.nameOnly);
  return true;
}

void HostReply::Resolve() {
  state_->Resolve(0);
}

void HostReply::ResolveInBackground(int limitMs) {
  std::shared_ptr<State> state = state_;
  int64_t deadline = NowMs() + limitMs;
  try {
    std::thread([state, deadline] { state->Resolve(deadline); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the name-only reply stays, as for a name that does not resolve.
  } catch (const std::bad_alloc&) {
  }
}

std::string_view HostReply::Text() const {
  const State& state = *state_;
  if (state.resolved.load(std::memory_order_acquire)) {
    return std::string_view(state.full, state.fullLength);
  }
  return std::string_view(state.nameOnly, state.nameOnlyLength);
}

}  // namespace kanadamari

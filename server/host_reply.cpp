#include "server/host_reply.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr std::size_t kHostReplySize = 512;  // terminator included
constexpr int kMaxAddresses = 64;            // ":" plus at least 7 characters each fill 512 bytes

int LookupWithGetaddrinfo(const char* hostName, in_addr* addresses, int capacity);

struct HostReplyState {
  char text[kHostReplySize] = {};
  std::size_t length = 0;
  HostAddressLookup lookup = LookupWithGetaddrinfo;
};

HostReplyState g_host;

int LookupWithGetaddrinfo(const char* hostName, in_addr* addresses, int capacity) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName, nullptr, &hints, &found) != 0) return -1;
  int count = 0;
  for (addrinfo* entry = found; entry != nullptr && count < capacity; entry = entry->ai_next) {
    addresses[count++] = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
  }
  freeaddrinfo(found);
  return count;
}

bool SeenBefore(const in_addr* addresses, int index) {
  for (int i = 0; i < index; ++i) {
    if (addresses[i].s_addr == addresses[index].s_addr) return true;
  }
  return false;
}

// Appends `piece` when it still leaves room for the closing ": " and the terminator.
bool AppendIfRoom(const char* piece) {
  std::size_t size = std::strlen(piece);
  if (g_host.length + size + 2 >= kHostReplySize) return false;
  std::memcpy(g_host.text + g_host.length, piece, size);
  g_host.length += size;
  return true;
}

}  // namespace

int BuildHostReply() {
  char name[kHostReplySize - 2] = {};
  g_host.length = 0;
  g_host.text[0] = 0;
  if (gethostname(name, sizeof name - 1) != 0) return 0;
  AppendIfRoom(name);
  in_addr addresses[kMaxAddresses];
  int count = g_host.lookup(name, addresses, kMaxAddresses);
  for (int i = 0; i < count; ++i) {
    if (SeenBefore(addresses, i)) continue;
    char piece[1 + INET_ADDRSTRLEN] = ":";
    inet_ntop(AF_INET, &addresses[i], piece + 1, INET_ADDRSTRLEN);
    if (!AppendIfRoom(piece)) break;
  }
  std::memcpy(g_host.text + g_host.length, ": ", 3);
  g_host.length += 2;
  return 1;
}

const char* HostReplyText() {
  return g_host.text;
}

std::size_t HostReplyLength() {
  return g_host.length;
}

void SetHostAddressLookupForTests(HostAddressLookup lookup) {
  g_host.lookup = lookup == nullptr ? LookupWithGetaddrinfo : lookup;
  g_host.length = 0;
  g_host.text[0] = 0;
}

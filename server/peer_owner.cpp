#include "server/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/log.h"
#include "common/unique_fd.h"

namespace kanadamari {

namespace {

// An address as inet_diag wants it: the family, the port in network order and the address in
// four 32-bit words. IPv4-mapped IPv6 addresses become IPv4, as the peer's socket is then one.
struct DiagAddress {
  int family = AF_UNSPEC;
  uint16_t port = 0;
  uint32_t words[4] = {};
};

bool ToDiagAddress(const sockaddr_storage& address, DiagAddress* out) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    out->family = AF_INET;
    out->port = v4.sin_port;
    std::memcpy(out->words, &v4.sin_addr, sizeof v4.sin_addr);
    return true;
  }
  if (address.ss_family != AF_INET6) return false;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  out->port = v6.sin6_port;
  if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
    out->family = AF_INET;
    std::memcpy(out->words, v6.sin6_addr.s6_addr + 12, 4);
  } else {
    out->family = AF_INET6;
    std::memcpy(out->words, &v6.sin6_addr, sizeof v6.sin6_addr);
  }
  return true;
}

bool EndsOf(int socket, DiagAddress* local, DiagAddress* peer) {
  sockaddr_storage here{}, there{};
  socklen_t hereLength = sizeof here, thereLength = sizeof there;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&here), &hereLength) != 0 ||
      getpeername(socket, reinterpret_cast<sockaddr*>(&there), &thereLength) != 0) {
    return false;
  }
  if (!ToDiagAddress(here, local) || !ToDiagAddress(there, peer) || local->family != peer->family) {
    errno = EAFNOSUPPORT;
    return false;
  }
  return true;
}

// The request for one socket: the peer's, whose own end is `peer` and whose other end is `local`.
struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

DiagRequest RequestFor(const DiagAddress& local, const DiagAddress& peer) {
  DiagRequest request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = static_cast<uint8_t>(peer.family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = peer.port;
  request.body.id.idiag_dport = local.port;
  std::memcpy(request.body.id.idiag_src, peer.words, sizeof peer.words);
  std::memcpy(request.body.id.idiag_dst, local.words, sizeof local.words);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  return request;
}

// Reads the one reply of a request that was not a dump: the socket's record or an error.
bool ReadOwner(int netlink, uid_t* owner) {
  alignas(nlmsghdr) char reply[8192];
  // The kernel answers a single-socket request while sending it, so the reply is there now.
  ssize_t length = recv(netlink, reply, sizeof reply, MSG_DONTWAIT);
  if (length < 0) return false;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(length))) {
    errno = EPROTO;
    return false;
  }
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    errno = error->error != 0 ? -error->error : EPROTO;
    return false;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
    errno = EPROTO;
    return false;
  }
  *owner = static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid;
  return true;
}

}  // namespace

bool PeerOwnerOf(int socket, uid_t* owner) {
  sockaddr_storage here{};
  socklen_t hereLength = sizeof here;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&here), &hereLength) != 0) return false;
  if (here.ss_family == AF_UNIX) {
    // A local stream pair (as tests hand the loops): the kernel keeps the peer's credentials.
    ucred peerCredentials{};
    socklen_t length = sizeof peerCredentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peerCredentials, &length) != 0) return false;
    *owner = peerCredentials.uid;
    return true;
  }
  DiagAddress local, peer;
  if (!EndsOf(socket, &local, &peer)) return false;
  UniqueFd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!netlink.Valid()) return false;
  DiagRequest request = RequestFor(local, peer);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(netlink.Get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
    return false;
  }
  return ReadOwner(netlink.Get(), owner);
}

bool PeerMayStopServer(int socket) {
  uid_t owner = 0;
  if (!PeerOwnerOf(socket, &owner)) {
    LogDiagnostic("ignored a stop request: the system cannot tell whose connection it is", errno);
    return false;
  }
  if (owner == 0 || owner == geteuid()) return true;
  LogDiagnostic("ignored a stop request from another user's connection", static_cast<long>(owner));
  return false;
}

}  // namespace kanadamari

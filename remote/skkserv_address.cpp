/*
 * Turns the text of an skkserv entry into a socket address in two steps: a strict parse that
 * touches no network, then a lookup by the system's resolver, which may block.
 */
#include "remote/skkserv_address.h"

#include <netdb.h>

#include <cstring>

#include "common/decimal_field.h"

namespace kanadamari {

namespace {

constexpr std::string_view kScheme = "skkserv://";
constexpr std::string_view kUtf8Query = "?encoding=utf-8";

std::optional<uint16_t> PortOf(std::string_view text) {
  uint16_t port = 0;
  if (!ParseDecimal<uint16_t>(text, 1, 65535, &port)) return std::nullopt;
  return port;
}

}  // namespace

std::optional<SkkservAddress> ParseSkkservAddress(const std::string& text) {
  std::string_view rest(text);
  if (!rest.starts_with(kScheme)) return std::nullopt;
  rest.remove_prefix(kScheme.size());
  SkkservAddress address;
  std::size_t query = rest.find('?');
  if (query != std::string_view::npos) {
    // Compared whole from the '?' on, so another parameter, an addition or a different letter case
    // refuses the entry.
    if (rest.substr(query) != kUtf8Query) return std::nullopt;
    address.encoding = TextEncoding::kUtf8;
    rest = rest.substr(0, query);
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // The last colon splits off the port: "[::1]:1178" gives "[::1]" and "1178", while a bare
  // "::1:1178" leaves "::1", refused below.
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // a v6 address needs its brackets
  }
  std::optional<uint16_t> port = PortOf(rest.substr(colon + 1));
  if (host.empty() || !port) return std::nullopt;
  address.host = host;
  address.port = *port;
  return address;
}

bool ResolveSkkservAddress(const SkkservAddress& address, ResolvedAddress* resolved,
                           OpenError* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(address.port);
  int status = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  // EAI_SYSTEM is the status that leaves its reason in errno; the others count as an unknown host.
  if (status != 0 || found == nullptr) {
    *error =
        status == EAI_SYSTEM ? OpenErrorFromErrno(errno) : OpenError{OpenFailure::kUnknownHost, 0};
    return false;
  }
  // Copied out before freeaddrinfo releases the list; sockaddr_storage has room for either IP
  // family.
  std::memcpy(&resolved->storage, found->ai_addr, found->ai_addrlen);
  resolved->length = found->ai_addrlen;
  freeaddrinfo(found);
  return true;
}

}  // namespace kanadamari

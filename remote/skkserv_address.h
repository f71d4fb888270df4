#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/text_encoding.h"
#include "dict/source.h"

namespace kanadamari {

// "skkserv://HOST:PORT" or "skkserv://HOST:PORT?encoding=utf-8": HOST a name, an IPv4 address
// or "[v6]"; PORT from 1 to 65535. The server speaks EUC unless the entry says UTF-8.
struct SkkservAddress {
  std::string host;  // without the brackets of a v6 address
  uint16_t port = 0;
  TextEncoding encoding = TextEncoding::kEuc;
};

// Nothing when `text` is not of that form.
std::optional<SkkservAddress> ParseSkkservAddress(const std::string& text);

// The first socket address `address` resolves to, in *resolved; false with *error set
// (kUnknownHost, or kSystem) when it resolves to none. Runs the system's resolver: called when
// a list entry opens, off the connection loops.
struct ResolvedAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};
bool ResolveSkkservAddress(const SkkservAddress& address, ResolvedAddress* resolved,
                           OpenError* error);

}  // namespace kanadamari

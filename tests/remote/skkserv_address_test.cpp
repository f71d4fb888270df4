/*
 * Checks, without any network, how the text of a remote entry is understood and how an upstream's
 * reply line becomes candidates. Tables of inputs and expected results drive the parser and the
 * reply reader, and a further test shows that remote entries pass through path resolution
 * unchanged.
 */
#include <gtest/gtest.h>

#include "dict/dictionary_store.h"
#include "remote/skkserv_address.h"
#include "remote/upstream_reply.h"

namespace kanadamari {

namespace {

TEST(SkkservAddressTest, ReadsHostPortAndEncoding) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port;
    TextEncoding encoding;
  };
  // Without an encoding parameter the result is EUC, and the brackets of an IPv6 host are dropped.
  // Port 0 is refused, as is 65536, one more than 16 bits hold.
  const Case cases[] = {
      {"skkserv://127.0.0.1:1178", true, "127.0.0.1", 1178, TextEncoding::kEuc},
      {"skkserv://dict.example:10000?encoding=utf-8", true, "dict.example", 10000,
       TextEncoding::kUtf8},
      {"skkserv://[::1]:1178/", true, "::1", 1178, TextEncoding::kEuc},
      {"skkserv://::1:1178", false, "", 0, TextEncoding::kEuc},  // v6 without brackets
      {"skkserv://host", false, "", 0, TextEncoding::kEuc},
      {"skkserv://host:0", false, "", 0, TextEncoding::kEuc},
      {"skkserv://host:65536", false, "", 0, TextEncoding::kEuc},
      {"skkserv://:1178", false, "", 0, TextEncoding::kEuc},
      {"skkserv://host:1178?encoding=latin1", false, "", 0, TextEncoding::kEuc},
      {"http://host:1178", false, "", 0, TextEncoding::kEuc},
  };
  for (const Case& c : cases) {
    std::optional<SkkservAddress> address = ParseSkkservAddress(c.text);
    // An assertion rather than an expectation, because the lines below dereference the optional.
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->encoding, c.encoding) << c.text;
  }
}

TEST(SkkservAddressTest, RemoteEntriesAreNotResolvedAsPaths) {
  for (const char* text : {"skkserv://localhost:1178",
                           "https://example.invalid/t?text=", "http://127.0.0.1:8080/x?text="}) {
    EXPECT_EQ(ResolveEntryPath(text, "/home/u", "/etc/kanadamari", DefaultEnv()), text);
  }
  // A relative path is joined to the third argument, the configuration directory here, and not to
  // the home directory.
  EXPECT_EQ(ResolveEntryPath("dic/x.jisyo", "/home/u", "/etc/k", DefaultEnv()),
            "/etc/k/dic/x.jisyo");
}

TEST(UpstreamReplyTest, OnlyACandidateReplyGivesCandidates) {
  struct Case {
    const char* line;
    const char* slots;
  };
  // The result keeps the leading slash of each candidate and drops the closing one: "1/a/b/" gives
  // "/a/b". A missing closing slash is accepted, a note stays with its candidate, and an empty
  // candidate gives nothing.
  const Case cases[] = {
      {"1/a/b/", "/a/b"}, {"1/a;note/", "/a;note"},
      {"1/a", "/a"},      {"1/", ""},
      {"1//", ""},        {"4abc ", ""},
      {"", ""},           {"0", ""},
      {"9", ""},          {"1abc", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UpstreamCandidates(c.line), c.slots) << c.line;
}

}  // namespace

}  // namespace kanadamari

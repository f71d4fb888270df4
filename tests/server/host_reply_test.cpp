#include "server/host_reply.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> g_addresses;
bool g_lookupFails = false;
std::string g_lookedUp;

int FakeLookup(const char* hostName, in_addr* addresses, int capacity) {
  g_lookedUp = hostName;
  if (g_lookupFails) return -1;
  int count = 0;
  for (const std::string& text : g_addresses) {
    if (count == capacity) break;
    inet_pton(AF_INET, text.c_str(), &addresses[count++]);
  }
  return count;
}

std::string HostName() {
  char name[512] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

class HostReplyTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHostAddressLookupForTests(FakeLookup); }
  void TearDown() override { SetHostAddressLookupForTests(nullptr); }
};

TEST_F(HostReplyTest, NameAndEveryAddressThenColonSpace) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    bool fails;
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"two addresses in lookup order",
       {"192.168.1.20", "10.0.0.7"},
       false,
       ":192.168.1.20:10.0.0.7: "},
      {"duplicates removed", {"10.0.0.7", "10.0.0.7", "127.0.1.1"}, false, ":10.0.0.7:127.0.1.1: "},
      {"no addresses", {}, false, ": "},
      {"name that does not resolve", {"10.0.0.7"}, true, ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_addresses = c.addresses;
    g_lookupFails = c.fails;
    ASSERT_EQ(BuildHostReply(), 1);
    EXPECT_EQ(g_lookedUp, HostName());
    EXPECT_EQ(std::string(HostReplyText(), HostReplyLength()), HostName() + c.suffix);
  }
}

TEST_F(HostReplyTest, ManyAddressesStayWithinTheBufferAndEndInColonSpace) {
  g_addresses.clear();
  for (int i = 0; i < 64; ++i) g_addresses.push_back("192.168.100." + std::to_string(100 + i));
  g_lookupFails = false;
  ASSERT_EQ(BuildHostReply(), 1);
  std::string reply(HostReplyText(), HostReplyLength());
  EXPECT_LE(reply.size(), 511u);
  EXPECT_EQ(reply.substr(reply.size() - 2), ": ");
  std::string addresses = reply.substr(HostName().size());
  // Only whole addresses: the text is a run of ":192.168.100.NNN" pieces.
  EXPECT_EQ((addresses.size() - 2) % 16, 0u);
  EXPECT_EQ(addresses.compare(0, 17, ":192.168.100.100:"), 0);
}

}  // namespace

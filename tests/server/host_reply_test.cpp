#include "server/host_reply.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace kanadamari {

namespace {

// The test host with the addresses a case sets.
class ListedAddressesEnv : public TestEnv {
 public:
  std::vector<std::string> addresses;
  bool fails = false;
  std::string lookedUp;

  int LookupHostAddresses(const char* hostName, in_addr* found, int capacity) override {
    lookedUp = hostName;
    if (fails) return -1;
    int count = 0;
    for (const std::string& text : addresses) {
      if (count == capacity) break;
      inet_pton(AF_INET, text.c_str(), &found[count++]);
    }
    return count;
  }
};
ListedAddressesEnv g_listed;

const std::string kHostName = TestEnv::kTestHostName;

// The reply built with g_listed, resolved on the calling thread.
std::string ResolvedReply() {
  HostReply reply;
  EXPECT_TRUE(reply.Begin(&g_listed));
  reply.Resolve();
  return std::string(reply.Text());
}

// A lookup that answers 10.0.0.7 once the test opens the gate.
std::mutex g_gateLock;
std::condition_variable g_gateChanged;
bool g_gateOpen = false;
int g_lookupsDone = 0;

class GatedEnv : public TestEnv {
 public:
  int LookupHostAddresses(const char*, in_addr* addresses, int capacity) override {
    std::unique_lock<std::mutex> guard(g_gateLock);
    g_gateChanged.wait(guard, [] { return g_gateOpen; });
    ++g_lookupsDone;
    g_gateChanged.notify_all();
    if (capacity < 1) return 0;
    inet_pton(AF_INET, "10.0.0.7", &addresses[0]);
    return 1;
  }
};
// Process-long: a background lookup may outlive its reply.
GatedEnv g_gated;

void OpenGate() {
  std::lock_guard<std::mutex> guard(g_gateLock);
  g_gateOpen = true;
  g_gateChanged.notify_all();
}

bool WaitForLookups(int count) {
  std::unique_lock<std::mutex> guard(g_gateLock);
  return g_gateChanged.wait_for(guard, std::chrono::seconds(5),
                                [count] { return g_lookupsDone >= count; });
}

using HostReplyTest = ::testing::Test;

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
    g_listed.addresses = c.addresses;
    g_listed.fails = c.fails;
    EXPECT_EQ(ResolvedReply(), kHostName + c.suffix);
    EXPECT_EQ(g_listed.lookedUp, kHostName);
  }
}

TEST_F(HostReplyTest, ManyAddressesStayWithinTheBufferAndEndInColonSpace) {
  g_listed.addresses.clear();
  for (int i = 0; i < 64; ++i) {
    g_listed.addresses.push_back("192.168.100." + std::to_string(100 + i));
  }
  g_listed.fails = false;
  std::string reply = ResolvedReply();
  EXPECT_LE(reply.size(), 511u);
  EXPECT_EQ(reply.substr(reply.size() - 2), ": ");
  std::string addresses = reply.substr(kHostName.size());
  // Only whole addresses: the text is a run of ":192.168.100.NNN" pieces.
  EXPECT_EQ((addresses.size() - 2) % 16, 0u);
  EXPECT_EQ(addresses.compare(0, 17, ":192.168.100.100:"), 0);
}

// The server starts without waiting on the resolver: until the addresses are known, "3" gets the
// name and ": "; a lookup still running when its server has gone only finishes.
TEST_F(HostReplyTest, BackgroundLookupAnswersTheNameUntilTheAddressesAreKnown) {
  {
    std::lock_guard<std::mutex> guard(g_gateLock);
    g_gateOpen = false;  // a run before this one left it open
    g_lookupsDone = 0;
  }
  const std::string nameOnly = kHostName + ": ";
  auto reply = std::make_unique<HostReply>();
  ASSERT_TRUE(reply->Begin(&g_gated));
  reply->ResolveInBackground(60000);
  EXPECT_EQ(reply->Text(), nameOnly);
  OpenGate();
  ASSERT_TRUE(WaitForLookups(1));
  Eventually([&] { return reply->Text() != nameOnly; });
  EXPECT_EQ(reply->Text(), kHostName + ":10.0.0.7: ");

  {
    std::lock_guard<std::mutex> guard(g_gateLock);
    g_gateOpen = false;
  }
  auto gone = std::make_unique<HostReply>();
  ASSERT_TRUE(gone->Begin(&g_gated));
  gone->ResolveInBackground(60000);
  gone.reset();
  OpenGate();
  EXPECT_TRUE(WaitForLookups(2));
}

}  // namespace

}  // namespace kanadamari

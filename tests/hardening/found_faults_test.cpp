// Faults that fuzzing and the soak found, kept as cases.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "common/version.h"
#include "dict/dictionary_list.h"
#include "server/control.h"
#include "settings/settings.h"
#include "tests/hardening/hardening_support.h"

namespace {

std::vector<std::string> CurrentPaths() {
  std::vector<std::string> paths;
  for (const DictionaryNode* node = CurrentDictionaryList(); node != nullptr; node = node->next) {
    paths.emplace_back(node->path);
  }
  return paths;
}

class FoundFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartRecording(); }
  void TearDown() override {
    StopServer();
    StopRecording();
    ResetSettingsState();
    ResetDictionaryListState();
  }
  TempDir dir;
};

// A zero byte in a settings line ends it: the list, the snapshot and what is saved agree, so an
// untouched list leaves the file alone and a saved file reads back the same.
TEST_F(FoundFaultsTest, SettingsLineEndsAtAZeroByte) {
  std::string dictionary = dir.Write("SKK-JISYO.x", NumberedDictionary(5, nullptr));
  struct Case {
    const char* name;
    std::string tail;  // what follows the path on its line
  } cases[] = {
      {"zero byte then text", std::string("\0junk", 5) + "\n"},
      {"zero byte then a carriage return", std::string("\0\r", 2) + "\n"},
      {"carriage return then a zero byte", std::string("\r\0", 2) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "SKK-JISYO=" + dictionary + c.tail + "SKK-PORT=1178\n";
    std::string settings = dir.Write("kanadamari.ini", text);
    ResetDictionaryListState();
    ResetSettingsState();
    SetSettingsFilePath(settings);
    std::string portField;
    EXPECT_EQ(LoadSettings(nullptr, &portField), 1);
    EXPECT_EQ(CurrentPaths(), std::vector<std::string>{dictionary});
    EXPECT_EQ(SettingsChanged(1178), 0);
    EXPECT_EQ(SaveSettings(portField), 0);
    EXPECT_EQ(ReadWholeFile(settings), text);

    ResetSettingsState();
    std::string copy = dir.path() + "/copy.ini";
    SetSettingsFilePath(copy);
    EXPECT_EQ(SaveSettings(portField), 1);
    ResetDictionaryListState();
    ResetSettingsState();
    SetSettingsFilePath(copy);
    LoadSettings(nullptr, &portField);
    EXPECT_EQ(CurrentPaths(), std::vector<std::string>{dictionary});
  }
}

// Starts a non-blocking connection to the loopback port.
UniqueFd StartConnecting(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  return fd;
}

// Waits, bounded, until every connection has completed its handshake; returns how many did.
int WaitUntilConnected(const std::vector<UniqueFd>& connections) {
  std::vector<pollfd> watched;
  for (const UniqueFd& fd : connections) watched.push_back({fd.Get(), POLLOUT, 0});
  int connected = 0;
  for (int round = 0; round < 30 && connected < static_cast<int>(watched.size()); ++round) {
    ::poll(watched.data(), watched.size(), 100);
    connected = 0;
    for (const pollfd& p : watched) connected += (p.revents & POLLOUT) != 0;
  }
  return connected;
}

// A burst of connections arriving while the server is busy with a request waits in the listen
// queue and is served afterwards; a queue of 5 dropped the handshakes of all but a few, which
// then hung for seconds of retries.
TEST_F(FoundFaultsTest, ConnectionBurstWaitsInTheQueueWhileTheServerIsBusy) {
  std::string dictionary = dir.Write("SKK-JISYO.x", NumberedDictionary(5, nullptr));
  DictionaryNode* list = AppendDictionary(nullptr, dictionary);
  ASSERT_EQ(OpenDictionaryList(list).status, 0);
  SwapCurrentDictionaryList(list);
  ASSERT_EQ(StartServer("0"), 1);
  ASSERT_EQ(WaitForServerReady(5000, nullptr), 1);
  uint16_t port = BoundPort();
  UniqueFd busy = ConnectLoopback(port);
  struct Burst {
    const UniqueFd& busy;
    uint16_t port;
    std::vector<UniqueFd> connections;
  } burst{busy, port, {}};
  // The server thread waits for the lock inside the lookup of `busy`'s request.
  WithCurrentListLocked(
      [](void* context) {
        auto* b = static_cast<Burst*>(context);
        ASSERT_TRUE(SendAll(b->busy.Get(), "1r1 "));
        ::usleep(100000);
        for (int i = 0; i < 64; ++i) b->connections.push_back(StartConnecting(b->port));
        ASSERT_EQ(WaitUntilConnected(b->connections), 64);
      },
      &burst);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(ReceiveExactly(busy.Get(), 6), "1/c1/\n");
  const std::string version = "(kanadamari multi-dict ver) " KANADAMARI_VERSION " ";
  for (UniqueFd& fd : burst.connections) {
    int flags = ::fcntl(fd.Get(), F_GETFL);
    ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{5, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ASSERT_TRUE(SendAll(fd.Get(), "2"));
    EXPECT_EQ(ReceiveExactly(fd.Get(), version.size()), version);
  }
}

}  // namespace

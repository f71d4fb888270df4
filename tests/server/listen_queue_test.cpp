// The listen queue holds the connections that arrive while the server is busy.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/server/server_fixture.h"

namespace kanadamari {

namespace {

// A source whose lookups wait until the test lets them go: it holds the server busy.
class HeldSource final : public Source {
 public:
  static HeldSource& Instance() {
    static HeldSource source;
    return source;
  }
  static std::shared_ptr<const Source> Open(const std::string&, OpenError* error) {
    *error = OpenError{};
    return std::shared_ptr<const Source>(&Instance(), [](const Source*) {});
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  bool Lookup(std::string_view, TextEncoding, TextConverter*,
              ClientCandidates* found) const override {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::seconds(10), [this] { return released_; });
    found->text = "/A1/A2";
    return true;
  }
  Completions Complete(std::string_view, std::size_t, TextEncoding, TextConverter*) const override {
    return {};
  }
  SourceDescription Describe() const override { return {}; }
  FileStamp Stamp() const override { return {}; }
  bool WrittenSinceOpen() const override { return false; }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool released_ = false;
};

class ListenQueueTest : public LoopbackServerTest {
 protected:
  DictionaryStore held{HeldSource::Open};
};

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

// Waits, bounded, until `server` has counted `queries` conversion requests.
bool WaitForQueries(const Server& server, long queries) {
  return Eventually([&server, queries] { return server.QueryStats().total >= queries; });
}

// A burst of connections arriving while the server is busy with a request waits in the listen
// queue and is served afterwards; a queue of 5 dropped the handshakes of all but a few, which
// then hung for seconds of retries.
TEST_F(ListenQueueTest, ConnectionBurstWaitsInTheQueueWhileTheServerIsBusy) {
  held.Reload({"held"});
  options.store = &held;
  options.threads = 1;
  uint16_t port = Start();
  ASSERT_NE(port, 0);
  UniqueFd busy = ConnectLoopback(port);
  // The lookup of `busy`'s request waits in its source, counted before the source is asked.
  SendAll(busy.Get(), "1abc ");
  bool served = WaitForQueries(server, 1);
  std::vector<UniqueFd> connections;
  for (int i = 0; i < 64; ++i) connections.push_back(StartConnecting(port));
  int connected = WaitUntilConnected(connections);
  HeldSource::Instance().Release();
  ASSERT_TRUE(served);
  ASSERT_EQ(connected, 64);
  EXPECT_EQ(ReceiveExactly(busy.Get(), 9), "1/A1/A2/\n");
  for (UniqueFd& fd : connections) {
    int flags = ::fcntl(fd.Get(), F_GETFL);
    ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    SendAll(fd.Get(), "2");
    EXPECT_EQ(ReceiveExactly(fd.Get(), kExpectedVersionReply.size()), kExpectedVersionReply);
  }
}

}  // namespace

}  // namespace kanadamari

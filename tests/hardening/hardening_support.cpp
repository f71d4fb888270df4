#include "tests/hardening/hardening_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/log.h"
#include "common/tray.h"
#include "server/control.h"

namespace fs = std::filesystem;

std::vector<std::string> FileNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string NumberedDictionary(int entries, std::vector<std::string>* readings) {
  std::vector<std::string> sorted;
  for (int i = 0; i < entries; ++i) sorted.push_back("r" + std::to_string(i));
  std::sort(sorted.begin(), sorted.end());
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (const std::string& reading : sorted) text += reading + " /c" + reading.substr(1) + "/\n";
  if (readings != nullptr) *readings = sorted;
  return text;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved_;
  limited.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, savedHandler_);
}

namespace {

struct Recorder {
  std::mutex lock;
  std::vector<int> icons;
  std::vector<std::string> diagnostics;
  std::vector<int> endCodes;
  std::condition_variable ended;  // notified with each end code
};

Recorder& Recorded() {
  static Recorder recorder;
  return recorder;
}

}  // namespace

void StartRecording() {
  Recorder& r = Recorded();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.icons.clear();
    r.diagnostics.clear();
    r.endCodes.clear();
  }
  SetTrayIconHook([](int id) {
    std::lock_guard<std::mutex> guard(Recorded().lock);
    Recorded().icons.push_back(id);
  });
  SetDiagnosticSink([](const std::string& message, long) {
    std::lock_guard<std::mutex> guard(Recorded().lock);
    Recorded().diagnostics.push_back(message);
  });
  SetServerEndHook([](int code) {
    std::lock_guard<std::mutex> guard(Recorded().lock);
    Recorded().endCodes.push_back(code);
    Recorded().ended.notify_all();
  });
}

void StopRecording() {
  SetTrayIconHook(nullptr);
  SetDiagnosticSink(nullptr);
  SetServerEndHook(nullptr);
}

std::vector<int> RecordedIcons() {
  std::lock_guard<std::mutex> guard(Recorded().lock);
  return Recorded().icons;
}

std::vector<std::string> RecordedDiagnostics() {
  std::lock_guard<std::mutex> guard(Recorded().lock);
  return Recorded().diagnostics;
}

std::vector<int> RecordedEndCodes() {
  std::lock_guard<std::mutex> guard(Recorded().lock);
  return Recorded().endCodes;
}

bool WaitForServerEnd() {
  Recorder& r = Recorded();
  std::unique_lock<std::mutex> guard(r.lock);
  return r.ended.wait_for(guard, std::chrono::seconds(5), [&r] { return !r.endCodes.empty(); });
}

UniqueFd ConnectLoopback(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval timeout{5, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fd.Reset();
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ReceiveExactly(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, bytes.data() + done, size - done, 0);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

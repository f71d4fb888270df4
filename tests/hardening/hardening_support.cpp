#include "tests/hardening/hardening_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/log.h"
#include "common/tray.h"
#include "server/server.h"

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
  std::vector<ServerEnd> ends;
  std::condition_variable ended;  // notified with each end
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
    r.ends.clear();
  }
  SetTrayIconHook([](int id) {
    std::lock_guard<std::mutex> guard(Recorded().lock);
    Recorded().icons.push_back(id);
  });
  SetDiagnosticSink([](const std::string& message, long) {
    std::lock_guard<std::mutex> guard(Recorded().lock);
    Recorded().diagnostics.push_back(message);
  });
}

void StopRecording() {
  SetTrayIconHook(nullptr);
  SetDiagnosticSink(nullptr);
}

void RecordServerEnds(Server* server) {
  server->SetEndHook([](ServerEnd end) {
    std::lock_guard<std::mutex> guard(Recorded().lock);
    Recorded().ends.push_back(end);
    Recorded().ended.notify_all();
  });
}

std::vector<int> RecordedIcons() {
  std::lock_guard<std::mutex> guard(Recorded().lock);
  return Recorded().icons;
}

std::vector<std::string> RecordedDiagnostics() {
  std::lock_guard<std::mutex> guard(Recorded().lock);
  return Recorded().diagnostics;
}

std::vector<ServerEnd> RecordedEnds() {
  std::lock_guard<std::mutex> guard(Recorded().lock);
  return Recorded().ends;
}

bool WaitForServerEnd() {
  Recorder& r = Recorded();
  std::unique_lock<std::mutex> guard(r.lock);
  return r.ended.wait_for(guard, std::chrono::seconds(5), [&r] { return !r.ends.empty(); });
}

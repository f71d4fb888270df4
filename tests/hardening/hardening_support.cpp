/*
 * Builds test dictionaries, lists directories, caps file growth and records how server threads
 * end. The cap is process-wide, so nested limits must be undone in reverse order. All server
 * recording shares one recorder, so RecordServerEnds comes before reading or waiting.
 */
#include "tests/hardening/hardening_support.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "server/server.h"
#include "tests/support/server_end_recorder.h"

namespace kanadamari {

namespace fs = std::filesystem;

std::vector<std::string> FileNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  // Directory iteration order is unspecified; sorting makes two listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string NumberedDictionary(int entries, std::vector<std::string>* readings) {
  std::vector<std::string> sorted;
  for (int i = 0; i < entries; ++i) sorted.push_back("r" + std::to_string(i));
  // String order, not numeric: r10 sorts before r2.
  std::sort(sorted.begin(), sorted.end());
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (const std::string& reading : sorted) text += reading + " /c" + reading.substr(1) + "/\n";
  if (readings != nullptr) *readings = sorted;
  return text;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  // The default action of SIGXFSZ would kill the process before write could return its error.
  savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved_;
  // Only the soft limit drops, so the destructor can raise it again without privileges.
  limited.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::signal(SIGXFSZ, savedHandler_);
}

namespace {

// The ends of the server RecordServerEnds was given last.
ServerEndRecorder& Recorded() {
  static ServerEndRecorder recorder;
  return recorder;
}

}  // namespace

void RecordServerEnds(Server* server) {
  // Cleared before hooking, so an earlier server's end cannot satisfy WaitForServerEnd.
  Recorded().Clear();
  server->SetEndHook(&Recorded());
}

std::vector<ServerEnd> RecordedEnds() {
  return Recorded().Ends();
}

bool WaitForServerEnd() {
  return !Recorded().WaitForEnds().empty();
}

}  // namespace kanadamari

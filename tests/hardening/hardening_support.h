#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/server_end.h"
#include "tests/support/loopback.h"
#include "tests/support/recording.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

// The names of the files in a directory, sorted.
std::vector<std::string> FileNames(const std::string& directory);

// A sorted okuri-nasi dictionary of `entries` entries "r<n> /c<n>/"; readings in *readings.
std::string NumberedDictionary(int entries, std::vector<std::string>* readings);

// While it lives, files this process writes cannot grow beyond `bytes` (writes past it fail
// with EFBIG, as on a full disk). Works for root too.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*savedHandler_)(int) = nullptr;
};

class Server;

// How `server`'s threads end, recorded from any thread once RecordServerEnds has installed its
// end hook; each call forgets the ends recorded before. Tray images and diagnostics are recorded
// by StartRecording (tests/support/recording.h).
void RecordServerEnds(Server* server);
std::vector<ServerEnd> RecordedEnds();
// Waits, bounded, until the server thread has reported its end; true when it has.
bool WaitForServerEnd();

}  // namespace kanadamari

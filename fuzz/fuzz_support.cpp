#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/log.h"
#include "common/unique_fd.h"

namespace kanadamari {

namespace {

std::string MakeDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kanadamari-fuzz-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) FuzzFailure("mkdtemp", pattern);
  return name.data();
}

void RemoveDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(FuzzDirectory(), ignored);
}

}  // namespace

const std::string& FuzzDirectory() {
  static const std::string path = [] {
    std::string made = MakeDirectory();
    return made;
  }();
  static const bool registered = std::atexit(RemoveDirectory) == 0;
  (void)registered;
  return path;
}

void WriteFuzzFile(const std::string& path, const std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) FuzzFailure("open for writing", path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) FuzzFailure("write", path);
    done += static_cast<std::size_t>(n);
  }
}

void FuzzFailure(const char* invariant, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", invariant, detail.c_str());
  std::abort();
}

void SilenceReports() {
  SetDiagnosticSink([](const std::string&, long) {});
}

}  // namespace kanadamari

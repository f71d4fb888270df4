/*
 * Makes and removes temporary directories for tests and moves whole files to and from strings;
 * failure is an exception from the constructor and Write, but null, false or an empty string from
 * the free functions.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kanadamari {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, since it would otherwise put the directory at the root.
  std::string pattern =
      std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/kanadamari-test-XXXXXX";
  // mkdtemp replaces the X's in the buffer itself, so afterwards pattern holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  owner_ = ::getpid();
}

TempDir::~TempDir() {
  if (::getpid() != owner_) return;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string file = path_ + "/" + name;
  if (!WriteWholeFile(file, content)) throw std::runtime_error("cannot write " + file);
  return file;
}

std::unique_ptr<TempDir> MakeTempDirOrNull() {
  try {
    return std::make_unique<TempDir>();
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

}  // namespace kanadamari

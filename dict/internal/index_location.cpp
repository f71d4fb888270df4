#include "dict/internal/index_location.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/path_util.h"
#include "common/user_dirs.h"

namespace kanadamari {

namespace {

// Keeps the cache file's name within the 255 bytes a directory entry may hold.
constexpr std::size_t kMaxNameBytes = 200;

// The directory as the file system resolves it, so that a link into /usr counts as /usr.
bool IsUnderUsr(const std::string& directory) {
  std::string real = ResolvedPath(directory);
  return real == "/usr" || real.compare(0, 5, "/usr/") == 0;
}

uint64_t PathHash(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

}  // namespace

std::string IndexPathIn(const std::string& dictionaryPath, const IndexPlaces& places) {
  std::string absolute = AbsolutePath(dictionaryPath);
  std::size_t slash = absolute.rfind('/');
  std::string directory = slash == 0 ? "/" : absolute.substr(0, slash);
  if (!IsUnderUsr(directory) && places.env->DirectoryWritable(directory)) {
    return dictionaryPath + ".index";
  }
  if (places.cacheHome.empty() || IsUnderUsr(places.cacheHome)) return std::string();
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(PathHash(absolute)));
  std::string name = absolute.substr(slash + 1, kMaxNameBytes);
  return places.cacheHome + "/kanadamari/" + name + "-" + hash + ".index";
}

std::string IndexPathFor(const std::string& dictionaryPath) {
  IndexPlaces places{UserDirsFromEnvironment().cacheHome, DefaultEnv()};
  std::string path = IndexPathIn(dictionaryPath, places);
  if (!path.empty() && path != dictionaryPath + ".index") {
    MakeDirectories(places.cacheHome + "/kanadamari", 0700);
  }
  return path;
}

}  // namespace kanadamari

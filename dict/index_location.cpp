/*
 * Chooses where a dictionary's index is kept: beside the dictionary when its directory is writable
 * and outside /usr, else under the user's cache directory, else nowhere, which an empty path
 * tells. IndexPathIn only decides, from the places it is given; IndexPathFor supplies the real
 * ones and makes the cache directory.
 */
#include "dict/index_location.h"

#include <limits.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/user_dirs.h"

namespace {

// Keeps the cache file's name within the 255 bytes a directory entry may hold.
constexpr std::size_t kMaxNameBytes = 200;

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string absolute = std::string(cwd) + "/" + path;
  std::free(cwd);
  return absolute;
}

// The directory as the file system resolves it, so that a link into /usr counts as /usr.
bool IsUnderUsr(const std::string& directory) {
  char resolved[PATH_MAX];
  std::string real = ::realpath(directory.c_str(), resolved) != nullptr ? resolved : directory;
  // The slash that ends the prefix keeps a sibling such as "/usrlocal" from counting as /usr.
  return real == "/usr" || real.compare(0, 5, "/usr/") == 0;
}

uint64_t PathHash(const std::string& text) {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ULL;
  return hash;
}

bool RealDirectoryWritable(const std::string& directory) {
  return ::access(directory.c_str(), W_OK) == 0;
}

}  // namespace

std::string IndexPathIn(const std::string& dictionaryPath, const IndexPlaces& places) {
  std::string absolute = AbsolutePath(dictionaryPath);
  std::size_t slash = absolute.rfind('/');
  std::string directory = slash == 0 ? "/" : absolute.substr(0, slash);
  if (!IsUnderUsr(directory) && places.directoryWritable(directory)) {
    return dictionaryPath + ".index";
  }
  if (places.cacheHome.empty() || IsUnderUsr(places.cacheHome)) return std::string();
  char hash[17];
  // Hashing the whole path keeps dictionaries of the same name in different directories apart. The
  // file name stays within 200 + 1 + 16 + 6 = 223 bytes.
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(PathHash(absolute)));
  std::string name = absolute.substr(slash + 1, kMaxNameBytes);
  return places.cacheHome + "/kanadamari/" + name + "-" + hash + ".index";
}

std::string IndexPathFor(const std::string& dictionaryPath) {
  IndexPlaces places{UserDirsFromEnvironment().cacheHome, RealDirectoryWritable};
  std::string path = IndexPathIn(dictionaryPath, places);
  // An index beside the dictionary goes into a directory that exists already; only the cache one
  // may need making.
  if (!path.empty() && path != dictionaryPath + ".index") {
    MakeDirectories(places.cacheHome + "/kanadamari", 0700);
  }
  return path;
}

#include "dict/internal/index_location.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/dictionary_for_testing.h"
#include "tests/dict/dict_test_support.h"
#include "tests/support/scoped_environment.h"

namespace kanadamari {

namespace {

// A file system whose every directory is writable, or none is.
class DirectoriesEnv : public Env {
 public:
  explicit DirectoriesEnv(bool writable) : writable_(writable) {}
  bool DirectoryWritable(const std::string&) override { return writable_; }

 private:
  bool writable_;
};
DirectoriesEnv g_writable(true);
DirectoriesEnv g_readOnly(false);

const std::string kCache = "/home/u/.cache";
const std::string kCacheDir = kCache + "/kanadamari/";

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

TEST(IndexLocation, BesideAWritableDictionaryElseInTheUsersCache) {
  IndexPlaces writable{kCache, &g_writable};
  IndexPlaces readOnly{kCache, &g_readOnly};
  EXPECT_EQ(IndexPathIn("/home/u/dic/SKK-JISYO.mine", writable),
            "/home/u/dic/SKK-JISYO.mine.index");
  EXPECT_EQ(IndexPathIn("dic/SKK-JISYO.mine", writable), "dic/SKK-JISYO.mine.index");

  // A read-only directory, and /usr whatever its permissions say (a root run may write there).
  for (const char* dictionary : {"/srv/ro/SKK-JISYO.L", "/usr/share/skk/SKK-JISYO.L", "/usr/x"}) {
    SCOPED_TRACE(dictionary);
    std::string index = IndexPathIn(
        dictionary, std::string(dictionary) == "/srv/ro/SKK-JISYO.L" ? readOnly : writable);
    std::string name = std::string(dictionary).substr(std::string(dictionary).rfind('/') + 1);
    EXPECT_TRUE(StartsWith(index, kCacheDir + name + "-")) << index;
    EXPECT_EQ(index.size(), kCacheDir.size() + name.size() + 1 + 16 + 6) << index;
    EXPECT_EQ(index.substr(index.size() - 6), ".index");
  }
  EXPECT_TRUE(StartsWith(IndexPathIn("/usrlocal/SKK-JISYO.L", writable), "/usrlocal/"));
}

TEST(IndexLocation, CacheNamesKeepDictionariesOfTheSameNameApart) {
  IndexPlaces readOnly{kCache, &g_readOnly};
  std::string a = IndexPathIn("/a/SKK-JISYO.L", readOnly);
  std::string b = IndexPathIn("/b/SKK-JISYO.L", readOnly);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, IndexPathIn("/a/SKK-JISYO.L", readOnly)) << "the name must be stable";

  // A relative path names the same file as its absolute form.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(IndexPathIn("SKK-JISYO.L", readOnly),
            IndexPathIn(std::string(cwd) + "/SKK-JISYO.L", readOnly));
  std::free(cwd);

  // A name too long for a directory entry is cut, the hash still telling the files apart.
  std::string longName(300, 'n');
  std::string index = IndexPathIn("/a/" + longName, readOnly);
  EXPECT_LE(index.size() - kCacheDir.size(), 255u);
  EXPECT_NE(index, IndexPathIn("/a/" + longName + "x", readOnly));
}

TEST(IndexLocation, NoPlaceOutsideUsrMeansNoIndex) {
  EXPECT_EQ(IndexPathIn("/usr/share/skk/SKK-JISYO.L", IndexPlaces{"", &g_writable}), "");
  EXPECT_EQ(IndexPathIn("/srv/ro/SKK-JISYO.L", IndexPlaces{"", &g_readOnly}), "");
  EXPECT_EQ(IndexPathIn("/usr/share/skk/SKK-JISYO.L", IndexPlaces{"/usr/cache", &g_writable}), "");
}

// A cache directory that does not exist yet is judged by where creating it would put it.
TEST(IndexLocation, CacheThatWouldBeCreatedUnderUsrIsNotUsed) {
  TempDir dir;
  ASSERT_EQ(::symlink("/usr", (dir.path() + "/to-usr").c_str()), 0);
  for (const std::string& cache : std::vector<std::string>{
           "//usr/new-cache", "/usr/./new/../new-cache", dir.path() + "/to-usr/new-cache",
           dir.path() + "/missing/../to-usr/new-cache", dir.path() + "/to-usr/a/b/c"}) {
    SCOPED_TRACE(cache);
    EXPECT_EQ(IndexPathIn("/usr/share/skk/SKK-JISYO.L", IndexPlaces{cache, &g_writable}), "");
  }
  std::string outside = dir.path() + "/not-usr/usr/cache";
  EXPECT_TRUE(
      StartsWith(IndexPathIn("/usr/share/skk/SKK-JISYO.L", IndexPlaces{outside, &g_writable}),
                 outside + "/kanadamari/"));
}

// Debian's dictionary under /usr: its index goes to the cache, made on the first opening, read
// on the next, and rebuilt when it is not this dictionary's; nothing appears under /usr.
TEST(IndexLocation, DictionaryUnderUsrGetsItsIndexInTheCache) {
  const std::string dictionary = "/usr/share/skk/SKK-JISYO.L";
  struct stat status;
  if (::stat(dictionary.c_str(), &status) != 0) GTEST_SKIP() << dictionary << " is not installed";
  const bool besideExisted = ::access((dictionary + ".index").c_str(), F_OK) == 0;
  TempDir cache;
  ScopedEnvironment environment("XDG_CACHE_HOME", cache.path().c_str());

  std::string index = IndexPathFor(dictionary);
  EXPECT_TRUE(StartsWith(index, cache.path() + "/kanadamari/SKK-JISYO.L-")) << index;
  struct stat dir;
  ASSERT_EQ(::stat((cache.path() + "/kanadamari").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);

  ResetDictionaryOpenCounters();
  for (int i = 0; i < 2; ++i) {
    Dictionary d;
    ASSERT_EQ(OpenDictionary(&d, dictionary), OpenError{});
    CloseDictionary(&d);
  }
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
  EXPECT_EQ(GetDictionaryOpenCounters().indexReads, 1);
  std::string good = ReadWholeFile(index);
  EXPECT_GT(good.size(), 20u);

  ASSERT_TRUE(WriteWholeFile(index, good.substr(0, good.size() - 4)));
  Dictionary d;
  ASSERT_EQ(OpenDictionary(&d, dictionary), OpenError{});
  CloseDictionary(&d);
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 2) << "a cut index in the cache must be rebuilt";
  EXPECT_EQ(ReadWholeFile(index), good);
  EXPECT_EQ(::access((dictionary + ".index").c_str(), F_OK) == 0, besideExisted);
}

}  // namespace

}  // namespace kanadamari

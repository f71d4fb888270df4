#include "remote/curl_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "dict/dictionary_store.h"
#include "remote/remote_opener.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

constexpr char kWebEntry[] = "http://127.0.0.1:9/t?text=";

bool LibcurlMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libcurl") != std::string::npos) return true;
  }
  return false;
}

// Where the system's libcurl lies, as the program's loader finds it.
std::string InstalledLibcurl() {
  void* library = dlopen(kCurlLibraryName, RTLD_LAZY | RTLD_LOCAL);
  Dl_info info{};
  bool found = library != nullptr && dladdr(dlsym(library, "curl_easy_init"), &info) != 0;
  std::string path = found ? info.dli_fname : "";
  if (library != nullptr) dlclose(library);
  return path;
}

DictionaryStore::Opener OpenerWith(std::shared_ptr<CurlLoader> curl) {
  RemoteOptions remote;
  remote.web.curl = std::move(curl);
  return [remote](const std::string& path, OpenError* error) {
    return OpenAnySource(path, error, remote);
  };
}

// Lists a file and another server, then a web entry too: 0 when only the web entry mapped
// libcurl, else 1, having said what went wrong.
int ListAndLookAtTheMappings() {
  TempDir dir;
  std::string local = dir.Write("local.jisyo", ";; okuri-nasi entries.\nabc /A1/\n");
  DictionaryStore store(OpenerWith(std::make_shared<CurlLoader>()));
  store.Reload({local, "skkserv://127.0.0.1:9"});
  if (store.Current()->Answering() != 2 || LibcurlMapped()) {
    std::fprintf(stderr, "libcurl mapped without a web entry\n");
    return 1;
  }
  store.Reload({local, "skkserv://127.0.0.1:9", kWebEntry});
  if (store.Current()->Answering() != 3 || !LibcurlMapped()) {
    std::fprintf(stderr, "the web entry did not load libcurl\n");
    return 1;
  }
  return 0;
}

// In a process of its own, which no other test has loaded libcurl into.
TEST(CurlLoaderTest, OnlyAWebEntryMapsLibcurl) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The directory and the store are gone before the child exits, so nothing is left behind.
  EXPECT_EXIT(std::exit(ListAndLookAtTheMappings()), testing::ExitedWithCode(0), "");
}

// Without libcurl the web entry alone fails to open, in one line that says what to install; the
// rest of the list answers. The loader tries again: once the library is installed, the next
// reload opens the same entry.
TEST(CurlLoaderTest, AWebEntryWithoutLibcurlSaysWhatToInstall) {
  TempDir dir;
  std::string local = dir.Write("local.jisyo", ";; okuri-nasi entries.\nabc /A1/\n");
  std::string library = dir.path() + "/" + kCurlLibraryName;
  DictionaryStore store(OpenerWith(std::make_shared<CurlLoader>(library)));
  std::vector<StoreChange> changes = store.Reload({local, kWebEntry});
  EXPECT_EQ(store.Current()->Answering(), 1);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].error, (OpenError{OpenFailure::kNoHttpLibrary, 0}));
  EXPECT_EQ(DescribeChange(changes[1]),
            std::string(kWebEntry) +
                ": libcurl does not load (install the Debian package libcurl4t64 or libcurl4); "
                "not served");

  std::string installed = InstalledLibcurl();
  ASSERT_FALSE(installed.empty());
  ASSERT_EQ(symlink(installed.c_str(), library.c_str()), 0);
  changes = store.Reload({local, kWebEntry});
  EXPECT_EQ(store.Current()->Answering(), 2);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(DescribeChange(changes[0]), "opened " + std::string(kWebEntry));
}

}  // namespace

}  // namespace kanadamari

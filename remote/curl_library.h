#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace kanadamari {

// The soname of Debian's libcurl4t64 (libcurl4 before Debian 13), the flavour whose headers the
// build uses.
constexpr char kCurlLibraryName[] = "libcurl.so.4";
// The oldest libcurl the web source runs on (7.85.0), as debian/control recommends it.
constexpr unsigned kLeastCurlVersion = 0x075500;

// The functions of libcurl the web source calls, taken from the library loaded at run time, so
// that a program without a web entry never maps libcurl and the libraries it pulls in. curl's
// headers give only the types and constants. Made by CurlLoader; once made it is never changed,
// and any thread may call through it (as libcurl allows: one handle on one thread at a time).
// The last owner's release runs curl_global_cleanup and lets go of the library.
class CurlLibrary {
 public:
  ~CurlLibrary();
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_multi_init) multiInit = nullptr;
  decltype(&curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&curl_multi_setopt) multiSetopt = nullptr;
  decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&curl_multi_socket_action) multiSocketAction = nullptr;
  decltype(&curl_multi_info_read) multiInfoRead = nullptr;

 private:
  friend class CurlLoader;
  struct Closer {
    void operator()(void* library) const;
  };

  CurlLibrary() = default;
  // Loads `name` and takes every function, then runs curl_global_init. False when the library
  // does not load, is older than kLeastCurlVersion, lacks a function or does not start.
  bool Open(const std::string& name);

  decltype(&curl_global_cleanup) globalCleanup_ = nullptr;
  std::unique_ptr<void, Closer> library_;  // the dlopen handle
};

// Loads libcurl at the first web entry opened, on the thread that opens it (never a connection
// loop), and keeps it for every later one. Built by the program and owned by its opener
// (remote/remote_opener.h); each web source holds the library it was opened with, so it stays
// loaded while any source or link uses it. Safe for concurrent use by multiple threads.
class CurlLoader {
 public:
  explicit CurlLoader(std::string name = kCurlLibraryName) : name_(std::move(name)) {}

  // The library, loaded at the first call that succeeds; nullptr when it cannot be loaded (not
  // installed, older than kLeastCurlVersion), tried again at the next call.
  std::shared_ptr<const CurlLibrary> Load();

 private:
  const std::string name_;
  std::mutex lock_;  // guards loaded_; a leaf lock
  std::shared_ptr<const CurlLibrary> loaded_;
};

}  // namespace kanadamari

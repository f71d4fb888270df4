#include "remote/curl_library.h"

#include <dlfcn.h>

namespace kanadamari {

namespace {

// Takes the function `name` of `library` into `function`.
template <typename Function>
bool Take(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

}  // namespace

void CurlLibrary::Closer::operator()(void* library) const {
  dlclose(library);
}

CurlLibrary::~CurlLibrary() {
  if (globalCleanup_ != nullptr) globalCleanup_();
}

bool CurlLibrary::Open(const std::string& name) {
  // RTLD_NODELETE: libcurl's threaded resolver may leave a detached thread finishing a lookup
  // after its transfer is cleaned up, so the code stays mapped once loaded. RTLD_LOCAL keeps its
  // symbols from what the program links.
  library_.reset(dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE));
  void* library = library_.get();
  if (library == nullptr) return false;
  decltype(&curl_version_info) versionInfo = nullptr;
  decltype(&curl_global_init) globalInit = nullptr;
  bool taken = Take(library, "curl_version_info", &versionInfo) &&
               Take(library, "curl_global_init", &globalInit) &&
               Take(library, "curl_global_cleanup", &globalCleanup_) &&
               Take(library, "curl_easy_init", &easyInit) &&
               Take(library, "curl_easy_cleanup", &easyCleanup) &&
               Take(library, "curl_easy_setopt", &easySetopt) &&
               Take(library, "curl_easy_getinfo", &easyGetinfo) &&
               Take(library, "curl_easy_strerror", &easyStrerror) &&
               Take(library, "curl_multi_init", &multiInit) &&
               Take(library, "curl_multi_cleanup", &multiCleanup) &&
               Take(library, "curl_multi_setopt", &multiSetopt) &&
               Take(library, "curl_multi_add_handle", &multiAddHandle) &&
               Take(library, "curl_multi_remove_handle", &multiRemoveHandle) &&
               Take(library, "curl_multi_socket_action", &multiSocketAction) &&
               Take(library, "curl_multi_info_read", &multiInfoRead);
  // CURLOPT_PROTOCOLS_STR, which keeps every transfer to http and https, came with 7.85.0.
  const curl_version_info_data* version = taken ? versionInfo(CURLVERSION_NOW) : nullptr;
  taken = version != nullptr && version->version_num >= kLeastCurlVersion;
  if (taken && globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK) return true;
  globalCleanup_ = nullptr;
  return false;
}

std::shared_ptr<const CurlLibrary> CurlLoader::Load() {
  std::lock_guard<std::mutex> hold(lock_);
  if (loaded_ != nullptr) return loaded_;
  std::shared_ptr<CurlLibrary> library(new CurlLibrary());
  if (library->Open(name_)) loaded_ = std::move(library);
  return loaded_;
}

}  // namespace kanadamari

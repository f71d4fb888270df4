#include "remote/remote_opener.h"

#include "dict/dictionary_store.h"
#include "remote/skkserv_source.h"

std::shared_ptr<const Source> OpenAnySource(const std::string& path, OpenError* error) {
  if (path.starts_with("skkserv://")) return OpenSkkservSource(path, error);
  if (IsRemoteEntry(path)) {
    *error = {OpenFailure::kBadAddress, 0};
    return nullptr;
  }
  return OpenSource(path, error);
}

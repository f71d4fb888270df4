/*
 * Picks the opener of a list entry by the form of its text.
 */
#include "remote/remote_opener.h"

#include "dict/dictionary_store.h"
#include "remote/skkserv_source.h"

namespace kanadamari {

std::shared_ptr<const Source> OpenAnySource(const std::string& path, OpenError* error,
                                            const RemoteOptions& options) {
  if (path.starts_with("skkserv://")) return OpenSkkservSource(path, error, options.skips);
  if (IsRemoteEntry(path)) return OpenWebSource(path, error, options.web, options.skips);
  return OpenSource(path, error);
}

}  // namespace kanadamari

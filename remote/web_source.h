#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "dict/source.h"
#include "remote/remote_health.h"
#include "remote/remote_skips.h"
#include "remote/web_cache.h"

namespace kanadamari {

class CurlLibrary;
class CurlLoader;

// How the program's web entries behave.
struct WebOptions {
  bool always = false;               // asked on every conversion (SKK-WEB=always)
  std::shared_ptr<WebCache> cache;   // shared by the entries; nullptr: each keeps its own in memory
  std::shared_ptr<CurlLoader> curl;  // shared by the entries; nullptr: each loads libcurl itself
  std::size_t bodyLimit = 64 * 1024;  // a larger reply counts as nothing found
  long redirectLimit = 4;             // more redirects than this count as nothing found
};

// A web conversion service as a list entry, "http://..." or "https://..." ending where the
// reading goes. It is asked only for okuri-nasi readings of kana (remote/web_query.h), only when
// nothing above it answered unless `always`, and never for a completion. The reading goes out
// in UTF-8 at most once: answers are kept in the cache (remote/web_cache.h). A reply that is not
// HTTP 200 with a JSON reply (remote/web_reply.h) within the body limit and the redirect limit
// counts as nothing found; one that does not come within the desk's timeout, or a transfer that
// fails, makes the service skipped (remote/remote_health.h). Each loop asks it through a link of
// its own, its transfers side by side (remote/web_link.h).
class WebSource : public Source {
 public:
  WebSource(std::string url, const WebOptions& options, const RemoteSkips& skips,
            std::shared_ptr<const CurlLibrary> curl);

  bool Lookup(std::string_view key, TextEncoding client, TextConverter* converter,
              ClientCandidates* found) const override;
  Completions Complete(std::string_view prefix, std::size_t limit, TextEncoding client,
                       TextConverter* converter) const override;
  SourceDescription Describe() const override;
  FileStamp Stamp() const override { return stamp_; }
  bool WrittenSinceOpen() const override { return false; }
  RemoteAsking Asking() const override {
    return options_.always ? RemoteAsking::kAlways : RemoteAsking::kWhenNothingAbove;
  }
  std::unique_ptr<RemoteLink> OpenLink(const LinkPlace& place) const override;

  const std::string& Url() const { return url_; }
  const WebOptions& Options() const { return options_; }
  WebCache& Cache() const { return *options_.cache; }
  const CurlLibrary& Curl() const { return *curl_; }
  RemoteHealth& Health() const { return health_; }

 private:
  std::string url_;
  WebOptions options_;
  FileStamp stamp_;  // what the store sees at the entry's text: never another file
  mutable RemoteHealth health_;
  std::shared_ptr<const CurlLibrary> curl_;
};

// Opens an "http://" or "https://" entry: kBadAddress unless a host follows the scheme,
// kNoHttpLibrary when libcurl does not load (remote/curl_library.h). Nothing is resolved or
// connected here.
std::shared_ptr<const Source> OpenWebSource(const std::string& text, OpenError* error,
                                            const WebOptions& options,
                                            const RemoteSkips& skips = {});

}  // namespace kanadamari

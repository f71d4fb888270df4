/*
 * Opens web entries and describes them, leaving the asking to links. OpenWebSource checks the
 * address and loads libcurl before it builds a source, so the source it returns has a library for
 * its links. The links of one source work with the same cache and health.
 */
#include "remote/web_source.h"

#include <ctime>

#include "remote/curl_library.h"
#include "remote/web_link.h"

namespace kanadamari {

// stamp_ and health_ read url_, not the moved-from parameter, and so depend on url_ being declared
// before them.
WebSource::WebSource(std::string url, const WebOptions& options, const RemoteSkips& skips,
                     std::shared_ptr<const CurlLibrary> curl)
    : url_(std::move(url)),
      options_(options),
      stamp_(StampOfPath(url_)),
      health_(url_, skips.firstNs, skips.longestNs),
      curl_(std::move(curl)) {
  // Cache() dereferences this pointer without a test, so it must be set here. The empty path
  // starts no writer thread.
  if (options_.cache == nullptr) options_.cache = std::make_shared<WebCache>("", time(nullptr));
}

bool WebSource::Lookup(std::string_view, TextEncoding, TextConverter*, ClientCandidates*) const {
  return false;  // answered through the links
}

Completions WebSource::Complete(std::string_view, std::size_t, TextEncoding, TextConverter*) const {
  return {};
}

SourceDescription WebSource::Describe() const {
  SourceDescription description;
  description.kind = SourceKind::kWeb;
  description.path = url_;
  description.encoding = TextEncoding::kUtf8;
  return description;
}

std::unique_ptr<RemoteLink> WebSource::OpenLink(const LinkPlace& place) const {
  return std::make_unique<WebLink>(*this, place);
}

std::shared_ptr<const Source> OpenWebSource(const std::string& text, OpenError* error,
                                            const WebOptions& options, const RemoteSkips& skips) {
  std::size_t scheme = text.starts_with("https://") ? 8 : text.starts_with("http://") ? 7 : 0;
  std::size_t hostEnd = scheme == 0 ? 0 : text.find_first_of("/?#:", scheme);
  if (scheme == 0 || hostEnd == scheme || text.find_first_of(" \t\r\n") != std::string::npos) {
    *error = {OpenFailure::kBadAddress, 0};
    return nullptr;
  }
  // A loader made here is gone after this statement; the source keeps the library through its own
  // shared pointer.
  std::shared_ptr<const CurlLibrary> curl =
      options.curl != nullptr ? options.curl->Load() : CurlLoader().Load();
  if (curl == nullptr) {
    *error = {OpenFailure::kNoHttpLibrary, 0};
    return nullptr;
  }
  *error = {};
  return std::make_shared<WebSource>(text, options, skips, std::move(curl));
}

}  // namespace kanadamari

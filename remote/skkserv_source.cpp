/*
 * Opens an skkserv entry as a source that holds what its links share: the resolved address, the
 * encoding and the health. Opening parses and resolves but does not connect; a link does that at
 * its first request.
 */
#include "remote/skkserv_source.h"

#include "remote/skkserv_link.h"

namespace kanadamari {

SkkservSource::SkkservSource(std::string text, const SkkservAddress& address,
                             const ResolvedAddress& resolved, const RemoteSkips& skips)
    : text_(std::move(text)),
      encoding_(address.encoding),
      resolved_(resolved),
      stamp_(StampOfPath(text_)),
      health_(text_, skips.firstNs, skips.longestNs) {}

// Finds nothing even while the server is up, since a direct call has no loop to wait on.
bool SkkservSource::Lookup(std::string_view, TextEncoding, TextConverter*,
                           ClientCandidates*) const {
  return false;  // answered through the links
}

Completions SkkservSource::Complete(std::string_view, std::size_t, TextEncoding,
                                    TextConverter*) const {
  return {};
}

SourceDescription SkkservSource::Describe() const {
  SourceDescription description;
  description.kind = SourceKind::kSkkServer;
  description.path = text_;
  description.encoding = encoding_;
  return description;
}

// The link keeps a reference to this source, so failures seen by one link make the others skip
// too.
std::unique_ptr<RemoteLink> SkkservSource::OpenLink(const LinkPlace& place) const {
  return std::make_unique<SkkservLink>(*this, place);
}

std::shared_ptr<const Source> OpenSkkservSource(const std::string& text, OpenError* error,
                                                const RemoteSkips& skips) {
  std::optional<SkkservAddress> address = ParseSkkservAddress(text);
  if (!address) {
    *error = {OpenFailure::kBadAddress, 0};
    return nullptr;
  }
  ResolvedAddress resolved;
  // Resolved once: every later connection uses this address, until the entry is opened again.
  if (!ResolveSkkservAddress(*address, &resolved, error)) return nullptr;
  *error = {};
  return std::make_shared<SkkservSource>(text, *address, resolved, skips);
}

}  // namespace kanadamari

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dict/source.h"
#include "remote/remote_health.h"
#include "remote/remote_skips.h"
#include "remote/skkserv_address.h"

namespace kanadamari {

// Another SKK server as a list entry. Each loop asks it over a connection of its own, opened at
// its first request, non-blocking in the loop's desk; requests ("1" conversions, "4"
// completions) are pipelined on it and matched to the reply lines in order. A reply line other
// than "1/.../" counts as nothing found; a reply that does not come within the desk's timeout, a
// refused connection or one that closes with requests waiting fail every request waiting on it
// and make the source skipped (remote/remote_health.h). Readings and candidates are converted
// between the client's encoding and the server's.
class SkkservSource : public Source {
 public:
  SkkservSource(std::string text, const SkkservAddress& address, const ResolvedAddress& resolved,
                const RemoteSkips& skips);

  bool Lookup(std::string_view key, TextEncoding client, TextConverter* converter,
              ClientCandidates* found) const override;
  Completions Complete(std::string_view prefix, std::size_t limit, TextEncoding client,
                       TextConverter* converter) const override;
  SourceDescription Describe() const override;
  FileStamp Stamp() const override { return stamp_; }
  bool WrittenSinceOpen() const override { return false; }
  RemoteAsking Asking() const override { return RemoteAsking::kAlways; }
  std::unique_ptr<RemoteLink> OpenLink(const LinkPlace& place) const override;

  TextEncoding Encoding() const { return encoding_; }
  const ResolvedAddress& Address() const { return resolved_; }
  RemoteHealth& Health() const { return health_; }

 private:
  std::string text_;
  TextEncoding encoding_;
  ResolvedAddress resolved_;
  FileStamp stamp_;  // what the store sees at the entry's text: never another file
  mutable RemoteHealth health_;
};

// Opens a "skkserv://" entry: parses and resolves its address. Nothing is connected here.
std::shared_ptr<const Source> OpenSkkservSource(const std::string& text, OpenError* error,
                                                const RemoteSkips& skips = {});

}  // namespace kanadamari

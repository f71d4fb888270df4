/*
 * Adapts one opened dictionary to the Source interface: lookups and completions go straight to the
 * client-encoding functions, while the description is worked out from the offset tables' counts
 * and orders.
 */
#include "dict/internal/jisyo_source.h"

#include "dict/client_lookup.h"

namespace kanadamari {

std::shared_ptr<const Source> JisyoSource::Open(const std::string& path, OpenError* error) {
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<JisyoSource> source(new JisyoSource());
  source->path_ = path;
  *error = OpenDictionary(&source->dictionary_, path);
  // Drops the only reference, so a source that failed to open is destroyed here.
  if (error->failure != OpenFailure::kNone) return nullptr;
  return source;
}

bool JisyoSource::Lookup(std::string_view key, TextEncoding client, TextConverter* converter,
                         ClientCandidates* found) const {
  return LookupForClient(&dictionary_, key.data(), key.size(), client, converter, found);
}

Completions JisyoSource::Complete(std::string_view prefix, std::size_t limit, TextEncoding client,
                                  TextConverter* converter) const {
  return CompleteForClient(&dictionary_, prefix.data(), prefix.size(), limit, client, converter);
}

SourceDescription JisyoSource::Describe() const {
  SourceDescription description;
  description.kind = SourceKind::kJisyo;
  description.path = path_;
  description.encoding = dictionary_.encoding;
  // A table's last offset is the section's end, not an entry: 5 offsets mean 4 entries. An absent
  // table's 0 must stay 0, not wrap.
  auto entries = [](uint32_t count) { return count > 0 ? uint64_t{count} - 1 : 0; };
  description.entries = entries(dictionary_.nasiCount) + entries(dictionary_.ariCount);
  // An order is also null when its section could not be read for sorting.
  description.outOfOrder = dictionary_.nasiOrder != nullptr || dictionary_.ariOrder != nullptr;
  return description;
}

}  // namespace kanadamari

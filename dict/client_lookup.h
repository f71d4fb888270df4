#pragma once

#include <cstddef>
#include <string_view>

#include "common/text_converter.h"
#include "common/text_encoding.h"
#include "dict/completion.h"
#include "dict/lookup.h"

namespace kanadamari {

struct Dictionary;

// Lookups and completions for a client whose encoding may differ from the dictionary's: what the
// client sends is converted to the dictionary's encoding, what the dictionary holds back to the
// client's. When the two agree, these are the plain lookup and completion, byte for byte, with no
// conversion and no copy.

// The candidate text a dictionary gives a client. `text` points into `owned` (the lookup's
// result) or into the converter's buffer: valid until the converter's next call.
struct ClientCandidates {
  CandidateText owned;
  std::string_view text;
};

// Looks up `key` (a reading and its space, sent in `client`'s encoding, at most kMaxKeyLength
// bytes) in an open dictionary. A reading without a form in the dictionary's encoding finds
// nothing; each candidate of the entry, its annotation included, is converted on its own and left
// out when it has no form in the client's encoding. True with found->text set when at least one
// candidate is kept; false when the dictionary holds none for the client (or the encodings
// differ and `converter` is nullptr). The same thread rules and allocation failure as
// LookupCandidates.
bool LookupForClient(Dictionary* dictionary, const char* key, std::size_t keyLength,
                     TextEncoding client, TextConverter* converter, ClientCandidates* found);

// The same for any source of candidate texts in encoding `own`: `find` looks up a key (a reading
// and its space, in `own`) as LookupCandidates does.
using CandidateFinder = CandidateText (*)(const void* source, const char* key,
                                          std::size_t keyLength);
bool LookupConverted(CandidateFinder find, const void* source, TextEncoding own, const char* key,
                     std::size_t keyLength, TextEncoding client, TextConverter* converter,
                     ClientCandidates* found);

// CompleteReadings for a prefix sent in `client`'s encoding: the prefix converted to the
// dictionary's encoding (nothing when it has no form there), each reading converted back and
// left out when it has no form in the client's. At most `limit` readings are looked at, so fewer
// may be returned. Release `bytes` with free.
Completions CompleteForClient(Dictionary* dictionary, const char* prefix, std::size_t prefixLength,
                              std::size_t limit, TextEncoding client, TextConverter* converter);

}  // namespace kanadamari

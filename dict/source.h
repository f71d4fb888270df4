#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/text_converter.h"
#include "common/text_encoding.h"
#include "dict/client_lookup.h"
#include "dict/completion.h"
#include "dict/dictionary.h"
#include "dict/open_error.h"
#include "dict/remote_desk.h"

namespace kanadamari {

// One entry of the dictionary list, whatever its kind. A source is opened whole before it is
// published (dict/dictionary_store.h) and is never changed afterwards: any number of threads may
// look up and complete on one source at once, each with its own converter. Local kinds answer at
// once through Lookup and Complete; remote kinds (remote/) answer later through the asynchronous
// half (dict/remote_desk.h): their Lookup finds nothing, and each loop asks them through a link of
// its own.

enum class SourceKind {
  kJisyo,      // an SKK-JISYO text file, read in place through its offset tables
  kCdb,        // a constant database of readings and candidate texts
  kSkkServer,  // another SKK server, "skkserv://HOST:PORT"
  kWeb,        // a web conversion service, "https://..." ending where the reading goes
};

struct SourceDescription {
  SourceKind kind = SourceKind::kJisyo;
  std::string path;
  TextEncoding encoding = TextEncoding::kEuc;
  uint64_t entries = 0;     // readings held
  bool outOfOrder = false;  // a section is searched in an order sorted in memory
};

class Source {
 public:
  virtual ~Source() = default;

  // Looks up `key` (a reading and its space, in `client`'s encoding, at most kMaxKeyLength
  // bytes) into `found`, which the caller owns: its text is the candidate slots, each led by "/",
  // without the entry's last "/", in `client`'s encoding. False when the source holds none for
  // the client. A failing allocation ends the thread (common/alloc.h).
  virtual bool Lookup(std::string_view key, TextEncoding client, TextConverter* converter,
                      ClientCandidates* found) const = 0;

  // At most `limit` readings that begin with `prefix` (no space), in the source's order, each
  // followed by a space, in `client`'s encoding. A source without an order finds none.
  virtual Completions Complete(std::string_view prefix, std::size_t limit, TextEncoding client,
                               TextConverter* converter) const = 0;

  virtual SourceDescription Describe() const = 0;

  // The file as it was when the source opened it.
  virtual FileStamp Stamp() const = 0;

  // True when the open file was written to since the source opened it: what it answers no
  // longer fits the bytes.
  virtual bool WrittenSinceOpen() const = 0;

  // True once a lookup found bytes that no longer fit what the source read at its open (a file
  // rewritten in place): it answered nothing, and the store opens the file again at its next
  // refresh even when the file's stamp did not move. Any thread.
  virtual bool FoundTornEntry() const { return false; }

  // The asynchronous half. When a conversion asks this source; kNever for a local one.
  virtual RemoteAsking Asking() const { return RemoteAsking::kNever; }
  // A link from one loop's desk to this source, owned by the desk and used on its thread only;
  // nullptr for a local source.
  virtual std::unique_ptr<RemoteLink> OpenLink(const LinkPlace& place) const {
    (void)place;
    return nullptr;
  }
};

// Whether a list entry's text names a remote source ("skkserv://", "http://", "https://")
// rather than a file: such a text is never resolved as a path.
bool IsRemoteEntry(const std::string& text);

}  // namespace kanadamari

#pragma once

#include <memory>
#include <string>

#include "dict/internal/cdb_file.h"
#include "dict/source.h"

namespace kanadamari {

// A cdb file of readings and candidate texts as a source (Debian's skkdic-cdb dictionaries): the
// key of a record is a reading, its data "/cand1/cand2/.../". EUC-JIS-2004, or UTF-8 for a name
// ending in ".utf8.cdb". A cdb file keeps no order, so completion finds nothing in it.
class CdbSource final : public Source {
 public:
  // Opens `path`; nullptr with *error set when it cannot be opened or its tables are damaged.
  static std::shared_ptr<const Source> Open(const std::string& path, OpenError* error);

  bool Lookup(std::string_view key, TextEncoding client, TextConverter* converter,
              ClientCandidates* found) const override;
  Completions Complete(std::string_view prefix, std::size_t limit, TextEncoding client,
                       TextConverter* converter) const override;
  SourceDescription Describe() const override;
  FileStamp Stamp() const override { return StampOf(file_.StatusAtOpen()); }
  bool WrittenSinceOpen() const override;

  // The candidate text of `key` (a reading and its space) in the file's encoding; none when it
  // holds none, or a record that is not a candidate text.
  CandidateText Find(const char* key, std::size_t keyLength) const;

 private:
  CdbSource(CdbFile file, std::string path, TextEncoding encoding)
      : file_(std::move(file)), path_(std::move(path)), encoding_(encoding) {}

  CdbFile file_;
  std::string path_;
  TextEncoding encoding_;
};

}  // namespace kanadamari

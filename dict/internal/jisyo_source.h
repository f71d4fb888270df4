#pragma once

#include <memory>
#include <string>

#include "dict/dictionary.h"
#include "dict/source.h"

namespace kanadamari {

// An SKK-JISYO text file as a source: the file stays on disk and is read in place through its
// offset tables (dict/dictionary.h). The Dictionary is opened whole before the source exists and
// only read afterwards.
class JisyoSource final : public Source {
 public:
  // Opens `path`; nullptr with *error set when it cannot be opened or is not an SKK dictionary.
  static std::shared_ptr<const Source> Open(const std::string& path, OpenError* error);

  bool Lookup(std::string_view key, TextEncoding client, TextConverter* converter,
              ClientCandidates* found) const override;
  Completions Complete(std::string_view prefix, std::size_t limit, TextEncoding client,
                       TextConverter* converter) const override;
  SourceDescription Describe() const override;
  FileStamp Stamp() const override { return dictionary_.opened; }
  bool WrittenSinceOpen() const override { return DictionaryFileChanged(dictionary_); }
  bool FoundTornEntry() const override { return dictionary_.tornEntrySeen.load(); }

  // The open Dictionary, for tests and benchmarks of the layers below.
  const Dictionary& Opened() const { return dictionary_; }

 private:
  JisyoSource() = default;

  std::string path_;
  // Lookups read it only; the dictionary functions take it unqualified.
  mutable Dictionary dictionary_;
};

}  // namespace kanadamari

#pragma once

#include <cstddef>
#include <string_view>

#include "common/alloc.h"
#include "common/iconv_descriptor.h"
#include "common/text_encoding.h"

namespace kanadamari {

// Converts SKK text between EUC-JIS-2004 and UTF-8 with the C library's iconv ("EUC-JISX0213"
// and "UTF-8"; the characters that EUC-JIS-2004 holds as one code and Unicode as a base and a
// combining mark convert both ways). A conversion descriptor keeps state between calls, so a
// converter belongs to one thread at a time: each thread that answers requests owns one. The
// descriptors are opened at first use. Text that needs no conversion is returned as it is,
// without a copy or a call to iconv. A descriptor that cannot be opened is logged once, and the
// conversions it would make fail.
class TextConverter {
 public:
  TextConverter() = default;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  // Converts the whole of `text` from `from` to `to`: true with *converted set, or false when
  // some character has no form in `to`, the text is not well formed in `from`, or iconv cannot
  // convert between the two. *converted points into `text` when the encodings agree or the text
  // is ASCII, else into this converter's buffer, valid until its next call.
  bool Convert(TextEncoding from, TextEncoding to, std::string_view text,
               std::string_view* converted);

  // Converts a candidate text ("/" before each candidate, as a lookup returns it) one candidate
  // at a time, the annotation included: a candidate that cannot be converted is left out, the
  // others keep their order and their "/". Empty when none is kept. Points into `text` or into
  // this converter's buffer, as Convert's result.
  std::string_view ConvertCandidates(TextEncoding from, TextEncoding to, std::string_view text);

  // Calls made to iconv since the converter was made (tests check that agreeing encodings cost
  // nothing).
  long IconvCalls() const { return iconvCalls_; }

 private:
  // Appends `text` converted to the buffer: false (the buffer as before) when it cannot be.
  bool AppendConverted(TextEncoding to, std::string_view text);
  // The descriptor converting into `to`, opened at first use; not Valid() when iconv cannot.
  const IconvDescriptor& Descriptor(TextEncoding to);
  void Reserve(std::size_t size);

  IconvDescriptor descriptors_[2];
  bool opened_[2] = {false, false};
  AllocatedPtr<char> buffer_;  // grown with ReAllocOrExit, kept for the converter's life
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  long iconvCalls_ = 0;
};

}  // namespace kanadamari

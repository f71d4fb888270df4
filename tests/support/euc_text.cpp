/*
 * Turns UTF-8 fixture text into EUC bytes through iconv. Both public functions only choose the
 * target encoding, and one shared helper does the conversion.
 */
#include "tests/support/euc_text.h"

#include <iconv.h>

#include <stdexcept>

#include "common/iconv_descriptor.h"

namespace kanadamari {

namespace {

// `utf8` in iconv's `encoding`, its shift state flushed; throws when some character has no form.
std::string Encoded(const char* encoding, const std::string& utf8) {
  IconvDescriptor descriptor(::iconv_open(encoding, "UTF-8"));
  if (!descriptor.Valid()) throw std::runtime_error("iconv_open failed");
  iconv_t cd = descriptor.Get();
  // Two bytes per input byte plus 8 for the flush: a 3-byte kana gets 14, uses 2, and the resize
  // drops the rest.
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  // The second call writes out a character iconv may hold back in case the next one combines with
  // it.
  bool done = ::iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1) &&
              ::iconv(cd, nullptr, nullptr, &to, &outLeft) != static_cast<std::size_t>(-1);
  if (!done) throw std::runtime_error(std::string("no ") + encoding + " form: " + utf8);
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::string EucJis2004(const std::string& utf8) {
  return Encoded("EUC-JISX0213", utf8);
}

std::string EucJp(const std::string& utf8) {
  return Encoded("EUC-JP", utf8);
}

}  // namespace kanadamari

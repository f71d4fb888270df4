#include "tests/support/euc_text.h"

#include <iconv.h>

#include <stdexcept>

namespace kanadamari {

namespace {

// `utf8` in iconv's `encoding`, its shift state flushed; throws when some character has no form.
std::string Encoded(const char* encoding, const std::string& utf8) {
  iconv_t cd = ::iconv_open(encoding, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  bool done = ::iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1) &&
              ::iconv(cd, nullptr, nullptr, &to, &outLeft) != static_cast<std::size_t>(-1);
  ::iconv_close(cd);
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

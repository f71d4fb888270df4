#include "tests/support/euc_text.h"

#include <iconv.h>

#include <stdexcept>

std::string EucJis2004(const std::string& utf8) {
  iconv_t cd = ::iconv_open("EUC-JISX0213", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  std::string out(utf8.size() * 2 + 8, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  bool done = ::iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<std::size_t>(-1) &&
              ::iconv(cd, nullptr, nullptr, &to, &outLeft) != static_cast<std::size_t>(-1);
  ::iconv_close(cd);
  if (!done) throw std::runtime_error("no EUC-JIS-2004 form: " + utf8);
  out.resize(out.size() - outLeft);
  return out;
}

#pragma once

#include <string>

namespace kanadamari {

// `utf8` in EUC-JIS-2004 (iconv's EUC-JISX0213), for fixtures written in UTF-8. Throws when some
// character has no EUC form.
std::string EucJis2004(const std::string& utf8);

// `utf8` in EUC-JP, the encoding of most SKK dictionaries. Throws when some character has no
// EUC-JP form.
std::string EucJp(const std::string& utf8);

}  // namespace kanadamari

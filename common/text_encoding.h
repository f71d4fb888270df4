#pragma once

#include <cstddef>
#include <string_view>

namespace kanadamari {

// The two encodings SKK text comes in. kEuc is EUC-JIS-2004, a superset of EUC-JP (it holds ゔ
// and the characters of JIS X 0213), as SKK clients speak it to a server; kUtf8 is UTF-8.
enum class TextEncoding { kEuc, kUtf8 };

// The encoding's name as logs and settings write it: "euc-jis-2004" or "utf-8".
const char* EncodingName(TextEncoding encoding);

// A dictionary's encoding: the "coding:" tag of its first line ("-*- coding: utf-8 -*-"; utf-8
// and utf8 mean UTF-8, euc-jp, euc-jis-2004, euc-jisx0213 and euc-japan mean EUC, case ignored,
// an Emacs end-of-line suffix such as "-unix" allowed); without a known tag, UTF-8 when the path
// ends in ".utf8", else EUC. `firstLine` may run past its newline; only the first line counts.
TextEncoding DictionaryEncodingOf(std::string_view firstLine, std::string_view path);

// Whether `text` is well formed: UTF-8 without overlong forms, surrogates or code points beyond
// U+10FFFF; EUC-JIS-2004 as ASCII, two bytes 0xA1-0xFE, 0x8E and one byte 0xA1-0xDF, or 0x8F
// and two bytes 0xA1-0xFE.
bool IsValidUtf8(std::string_view text);
bool IsValidEuc(std::string_view text);

// The connection's encoding after a client sent `reading`: UTF-8 when the reading is valid UTF-8
// with a non-ASCII byte and not valid EUC, EUC when it is valid EUC and not valid UTF-8, else
// `current` (ASCII readings and readings valid in both keep it).
TextEncoding ClientEncodingAfter(TextEncoding current, std::string_view reading);

}  // namespace kanadamari

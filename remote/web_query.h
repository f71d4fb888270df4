#pragma once

#include <string>
#include <string_view>

namespace kanadamari {

// Whether a reading (UTF-8, without its space) is one a web conversion service is asked for:
// kana only (hiragana, katakana and the prolonged sound mark). An okuri-ari reading ends in a
// Latin letter and an abbreviation is Latin: neither is sent, nor a prefix or suffix entry.
bool IsWebReading(std::string_view reading);

// The URL asking `service` (an entry's text, ending where the reading goes) for `reading`: the
// reading percent-encoded, then "," so that the service takes it as one segment.
std::string WebQueryUrl(const std::string& service, std::string_view reading);

}  // namespace kanadamari

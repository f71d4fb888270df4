#pragma once

#include <string>
#include <string_view>

namespace kanadamari {

// The JSON reply of a web conversion service, `[["reading",["cand1","cand2",...]]]`: the
// candidates of its one segment as a candidate text, "/cand1/cand2" (UTF-8, each led by "/"),
// into *slots; empty when the service knows none. A candidate that cannot stand in an SKK entry
// (empty, or holding "/", ";" or a control character) is left out. False when the body is no such
// reply (not JSON, another shape, several segments): it counts as nothing found and is not kept.
bool ParseWebReply(std::string_view body, std::string* slots);

}  // namespace kanadamari

#pragma once

#include <string_view>

namespace kanadamari {

// One reply line of an SKK server (without its newline): the candidate slots of a "1/a/b/"
// reply, "/a/b" (each led by "/", without the last "/"). Empty for anything else ("4...", a
// reply with no candidate, bytes that are no reply): it counts as nothing found.
std::string_view UpstreamCandidates(std::string_view line);

}  // namespace kanadamari

/*
 * Trims a server's reply line to its candidate slots as a view into the caller's line, valid only
 * while that line's bytes are.
 */
#include "remote/upstream_reply.h"

namespace kanadamari {

std::string_view UpstreamCandidates(std::string_view line) {
  if (line.size() < 2 || line[0] != '1' || line[1] != '/') return {};
  std::string_view slots = line.substr(1);
  if (slots.back() == '/') slots.remove_suffix(1);
  // "1//" and "1/" hold no candidate.
  if (slots.find_first_not_of('/') == std::string_view::npos) return {};
  return slots;
}

}  // namespace kanadamari

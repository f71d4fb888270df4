/*
 * Checks the outer shape of a service's JSON reply before reading its candidates, then joins the
 * usable ones into one slot text.
 */
#include "remote/web_reply.h"

#include <nlohmann/json.hpp>

namespace kanadamari {

namespace {

bool FitsAnEntry(const std::string& candidate) {
  if (candidate.empty()) return false;
  for (char c : candidate) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == ';' || byte < 0x20 || byte == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool ParseWebReply(std::string_view body, std::string* slots) {
  slots->clear();
  // Bad JSON throws nothing here: it gives a discarded value, which fails the array test.
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!reply.is_array() || reply.size() != 1) return false;
  const nlohmann::json& segment = reply[0];
  if (!segment.is_array() || segment.size() != 2 || !segment[0].is_string() ||
      !segment[1].is_array()) {
    return false;
  }
  for (const nlohmann::json& candidate : segment[1]) {
    if (!candidate.is_string()) {
      slots->clear();
      return false;
    }
    const std::string& text = candidate.get_ref<const std::string&>();
    // Only this candidate is dropped: "a", "b;c" and "d" give "/a/d".
    if (!FitsAnEntry(text)) continue;
    *slots += '/';
    *slots += text;
  }
  return true;
}

}  // namespace kanadamari

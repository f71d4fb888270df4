/*
 * Words the server's state for the status line and the tooltip, both drawing on StateWords so that
 * they agree.
 */
#include "ui/status_text.h"

namespace kanadamari {

namespace {

// The listener names its addresses in English for the log; the window speaks Japanese.
std::string AddressesInJapanese(const std::string& addresses) {
  // Matched as a whole, so this wording has to stay equal to the listener's.
  if (addresses == "every address") return "すべてのアドレス";
  std::string text = addresses;
  const std::string separator = " and ";
  // Searching from the start again still ends, because the replacement does not contain the
  // separator.
  for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator)) {
    text.replace(at, separator.size(), " と ");
  }
  return text;
}

// Running with port 0 means starting: the thread exists but does not listen yet.
std::string StateWords(const ServerState& state) {
  if (!state.running) return "停止中";
  if (state.port == 0) return "起動中";
  return "動作中";
}

}  // namespace

std::string FormatStatusLine(const ServerState& state, const std::string& stoppedReason) {
  std::string line = StateWords(state);
  // While starting, neither branch applies: there is no port to show, and a stop reason would be
  // out of place.
  if (state.running && state.port != 0) {
    line += ": ポート " + std::to_string(state.port);
    if (!state.addresses.empty()) line += " (" + AddressesInJapanese(state.addresses) + ")";
  } else if (!state.running && !stoppedReason.empty()) {
    line += ": " + stoppedReason;
  }
  return line + "、辞書 " + std::to_string(state.answering) + " / " + std::to_string(state.listed) +
         " が応答";
}

std::string FormatTrayToolTip(const ServerState& state) {
  std::string tip = "kanadamari: " + StateWords(state);
  if (state.running && state.port != 0) tip += " (ポート " + std::to_string(state.port) + ")";
  return tip;
}

}  // namespace kanadamari

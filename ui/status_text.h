#pragma once

#include <cstdint>
#include <string>

namespace kanadamari {

// What the main window's status line and the tray icon's tooltip say about the server.

struct ServerState {
  bool running = false;   // a server thread exists
  uint16_t port = 0;      // the port it listens on; 0 while it is not listening (yet)
  std::string addresses;  // where it answers ("127.0.0.1 and ::1", "every address")
  int answering = 0;      // dictionaries of the list that answer
  int listed = 0;         // dictionaries of the list
};

// One line: "動作中: ポート 1178 (127.0.0.1 と ::1)" or "停止中: <reason>" (the reason may be
// empty), then "、辞書 2 / 3 が応答".
std::string FormatStatusLine(const ServerState& state, const std::string& stoppedReason);

// "kanadamari: 動作中 (ポート 1178)" or "kanadamari: 停止中".
std::string FormatTrayToolTip(const ServerState& state);

}  // namespace kanadamari

/*
 * Checks the status line and the tray tool tip made from one ServerState against exact Japanese
 * text, for a server that is running, starting or stopped.
 */
#include "ui/status_text.h"

#include <gtest/gtest.h>

namespace kanadamari {

namespace {

TEST(StatusText, SaysTheStateThePortTheAddressesAndTheDictionaries) {
  struct Case {
    ServerState state;
    // Passed for the status line only: the tool tip is made from the state alone, and an empty
    // reason drops the colon after 停止中.
    const char* reason;
    const char* line;
    const char* tip;
  } cases[] = {
      {{true, 1178, "127.0.0.1 and ::1", 2, 3},
       "",
       "動作中: ポート 1178 (127.0.0.1 と ::1)、辞書 2 / 3 が応答",
       "kanadamari: 動作中 (ポート 1178)"},
      {{true, 11780, "every address", 1, 1},
       "",
       "動作中: ポート 11780 (すべてのアドレス)、辞書 1 / 1 が応答",
       "kanadamari: 動作中 (ポート 11780)"},
      // Started, its port not open yet.
      {{true, 0, "", 1, 1}, "", "起動中、辞書 1 / 1 が応答", "kanadamari: 起動中"},
      {{false, 0, "", 0, 2},
       "ポート 80 で待ち受けできません",
       "停止中: ポート 80 で待ち受けできません、辞書 0 / 2 が応答",
       "kanadamari: 停止中"},
      {{false, 0, "", 1, 1}, "", "停止中、辞書 1 / 1 が応答", "kanadamari: 停止中"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatStatusLine(c.state, c.reason), c.line);
    EXPECT_EQ(FormatTrayToolTip(c.state), c.tip);
  }
}

}  // namespace

}  // namespace kanadamari

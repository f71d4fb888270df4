#include "settings/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"

namespace kanadamari {

namespace {

struct Logged {
  std::string message;
  long code;
  bool operator==(const Logged&) const = default;
};

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDiagnosticSink([this](const std::string& m, long code) { logged.push_back({m, code}); });
  }
  void TearDown() override {
    SetMessageBoxHandler(nullptr);
    SetDiagnosticSink(nullptr);
  }
  std::vector<Logged> logged;
};

// A box no window can show is a line of the diagnostics sink, so a headless or early failure
// still reaches the user where every other message goes.
TEST_F(MessageBoxTest, BoxWithoutAHandlerIsLoggedAsCaptionAndText) {
  ShowMessageBox(nullptr, "SKK の辞書が一つもありません", "エラー");
  EXPECT_EQ(logged, (std::vector<Logged>{{"エラー: SKK の辞書が一つもありません", 0}}));
}

TEST_F(MessageBoxTest, BoxWithAHandlerIsShownAndNotLogged) {
  std::vector<std::string> shown;
  int owner = 0;
  SetMessageBoxHandler([&](void* o, const std::string& text, const std::string& caption) {
    EXPECT_EQ(o, &owner);
    shown.push_back(caption + "|" + text);
  });
  ShowMessageBox(&owner, "text", "caption");
  EXPECT_EQ(shown, std::vector<std::string>{"caption|text"});
  EXPECT_TRUE(logged.empty());
}

}  // namespace

}  // namespace kanadamari

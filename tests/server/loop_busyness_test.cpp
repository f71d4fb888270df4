#include "server/loop_busyness.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;

TEST(LoopBusynessTest, SaturatedOnlyWhenServingAllTheTimeWithClientsQueued) {
  struct Case {
    const char* name;
    BusyWindow window;
    bool saturated;
  } cases[] = {
      {"serving 95% with 20 ready per wait", {10 * kMs, kMs / 2, 100, 2000}, true},
      {"exactly at both limits", {10 * kMs, kMs, 100, 1200}, true},
      {"serving 95% for few clients", {10 * kMs, kMs / 2, 100, 600}, false},
      {"just under the ready clients", {10 * kMs, kMs / 2, 100, 1199}, false},
      {"many ready but waiting half the time", {10 * kMs, 5 * kMs, 100, 2000}, false},
      {"just under the serving share", {10 * kMs, kMs + 1, 100, 2000}, false},
      {"no wait at all", {10 * kMs, 0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowSaturated(c.window), c.saturated) << c.name;
}

TEST(LoopBusynessTest, WaitsCloseAWindowOnceItIsLongEnoughAndPublishIt) {
  LoopBusyness busy;
  int64_t t = 1000 * kMs;
  // Serving 9.9 ms of every 10 with 16 clients ready at each wait: saturated, but only once the
  // window is over.
  for (int i = 0; i < 100; ++i, t += 100'000) EXPECT_FALSE(busy.NoteWait(t, t + 1'000, 16));
  EXPECT_FALSE(busy.Saturated(t));
  EXPECT_TRUE(busy.NoteWait(t, t + 1'000, 16));
  EXPECT_TRUE(busy.Saturated(t + 1'000));
  // A loop that then sleeps publishes nothing more, and is taken to have time to spare once its
  // last window is two lengths old.
  EXPECT_TRUE(busy.Saturated(t + 2 * kBusyWindowNs));
  EXPECT_FALSE(busy.Saturated(t + 3 * kBusyWindowNs));
  // A long sleep ends a window of its own that is not saturated.
  EXPECT_FALSE(busy.NoteWait(t + kMs, t + 500 * kMs, 16));
  EXPECT_FALSE(busy.Saturated(t + 500 * kMs));
}

TEST(LoopBusynessTest, ShedClientsEvenTheTwoLoopsOut) {
  struct Case {
    int mine, theirs, shed;
  } cases[] = {{64, 0, 32}, {16, 8, 4}, {9, 8, 0}, {10, 8, 1}, {1, 0, 0}, {3, 7, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ClientsToShed(c.mine, c.theirs), c.shed) << c.mine << " to " << c.theirs;
  }
}

}  // namespace

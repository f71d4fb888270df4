#include "server/loop_busyness.h"

#include <gtest/gtest.h>

namespace kanadamari {

namespace {

constexpr int64_t kMs = 1'000'000;

TEST(LoopBusynessTest, BusyWhenOnItsCpuAtLeastHalfTheWindow) {
  struct Case {
    const char* name;
    BusyWindow window;
    bool busy;
  } cases[] = {
      {"on its CPU all the time", {10 * kMs, 10 * kMs, 3}, true},
      {"exactly half", {10 * kMs, 5 * kMs, 1}, true},
      {"just under half", {10 * kMs, 5 * kMs - 1, 8}, false},
      {"waiting all the time", {10 * kMs, 0, 0}, false},
      {"no window", {0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowBusy(c.window), c.busy) << c.name;
}

TEST(LoopBusynessTest, WindowsCloseOnceLongEnoughAndArePublished) {
  LoopBusyness busy;
  int64_t t = 1000 * kMs;
  EXPECT_FALSE(busy.WindowOver(t));
  EXPECT_FALSE(busy.WindowOver(t + kBusyWindowNs - 1));
  ASSERT_TRUE(busy.WindowOver(t + kBusyWindowNs));
  // The first window's CPU time is not known: it counts as idle.
  busy.NoteActiveClient();
  t += kBusyWindowNs;
  busy.CloseWindow(t, 7 * kMs);
  EXPECT_FALSE(busy.Published(t).busy);
  EXPECT_EQ(busy.Published(t).activeClients, 1);
  // 9 ms on its CPU in the next 10, with three clients active.
  uint64_t second = busy.Window();
  for (int i = 0; i < 3; ++i) busy.NoteActiveClient();
  ASSERT_TRUE(busy.WindowOver(t + kBusyWindowNs));
  t += kBusyWindowNs;
  busy.CloseWindow(t, 16 * kMs);
  EXPECT_NE(busy.Window(), second);
  LoopLoad load = busy.Published(t + kMs);
  EXPECT_TRUE(load.busy);
  EXPECT_EQ(load.activeClients, 3);
  // A loop that then sleeps publishes nothing more, and is taken to be idle once its last window
  // is two lengths old.
  EXPECT_TRUE(busy.Published(t + 2 * kBusyWindowNs).busy);
  load = busy.Published(t + 3 * kBusyWindowNs);
  EXPECT_FALSE(load.busy);
  EXPECT_EQ(load.activeClients, 0);
  // A long sleep ends a window of its own that is not busy.
  ASSERT_TRUE(busy.WindowOver(t + 500 * kMs));
  busy.CloseWindow(t + 500 * kMs, 17 * kMs);
  EXPECT_FALSE(busy.Published(t + 500 * kMs).busy);
}

TEST(LoopBusynessTest, PublishedLoadsAreReadBackWhole) {
  LoopBusyness busy;
  int64_t now = 5000 * kMs;
  for (LoopLoad load : {LoopLoad{true, 256, 0}, LoopLoad{false, 0, 0}, LoopLoad{true, 1, 0},
                        LoopLoad{false, 17, 0}}) {
    busy.Publish(load, now);
    LoopLoad read = busy.Published(now);
    EXPECT_EQ(read.busy, load.busy);
    EXPECT_EQ(read.activeClients, load.activeClients);
  }
}

}  // namespace

}  // namespace kanadamari

#include "server/loop_busyness.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kMs = 1'000'000;

TEST(LoopBusynessTest, BusyWhenServingAtLeastHalfTheWindow) {
  struct Case {
    const char* name;
    BusyWindow window;
    bool busy;
  } cases[] = {
      {"serving all the time", {10 * kMs, 0, 3}, true},
      {"exactly half", {10 * kMs, 5 * kMs, 1}, true},
      {"just under half", {10 * kMs, 5 * kMs + 1, 8}, false},
      {"waiting all the time", {10 * kMs, 10 * kMs, 0}, false},
      {"no window", {0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowBusy(c.window), c.busy) << c.name;
}

TEST(LoopBusynessTest, WaitsCloseAWindowOnceItIsLongEnoughAndPublishIt) {
  LoopBusyness busy;
  int64_t t = 1000 * kMs;
  uint64_t first = busy.Window();
  // Serving 0.9 ms of every 1 ms, with three clients active: busy, but only once the window is
  // over.
  for (int i = 0; i < 10; ++i, t += kMs) {
    EXPECT_FALSE(busy.NoteWait(t, t + kMs / 10));
    if (i < 3) busy.NoteActiveClient();
  }
  EXPECT_FALSE(busy.Published(t).busy);
  EXPECT_TRUE(busy.NoteWait(t, t + kMs / 10));
  EXPECT_NE(busy.Window(), first);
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
  EXPECT_TRUE(busy.NoteWait(t + kMs, t + 500 * kMs));
  busy.NoteActiveClient();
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

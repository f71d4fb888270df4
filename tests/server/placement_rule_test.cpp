#include "server/placement_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/loop_busyness.h"

namespace kanadamari {

namespace {

// Loops serving closed-loop clients, as numbers: each client keeps its loop busy a share of the
// time, and a loop is busy when its clients' shares reach the rule's threshold. Every round, each
// loop applies the rule to the loads of the last round, all at once, as running loops decide on
// what the others published a moment ago.
class LoopModel {
 public:
  explicit LoopModel(int loops) : shares_(static_cast<std::size_t>(loops)) {}

  void Connect(double share) {
    std::vector<LoopLoad> loads = Loads();
    shares_[static_cast<std::size_t>(PlaceConnection(loads.data(), Count()))].push_back(share);
  }

  // One round of shedding; returns how many clients moved.
  int Round() {
    std::vector<LoopLoad> loads = Loads();
    int moved = 0;
    for (int self = 0; self < Count(); ++self) {
      Shedding plan = PlanShedding(loads.data(), Count(), self);
      std::vector<double>& mine = shares_[static_cast<std::size_t>(self)];
      for (int n = 0; n < plan.clients && !mine.empty(); ++n, ++moved) {
        shares_[static_cast<std::size_t>(plan.target)].push_back(mine.back());
        mine.pop_back();
      }
    }
    return moved;
  }

  // Rounds until nothing moves; false when it never settles.
  bool Settle() {
    for (int round = 0; round < 50; ++round) {
      if (Round() == 0) return true;
    }
    return false;
  }

  std::vector<LoopLoad> Loads() const {
    std::vector<LoopLoad> loads;
    for (const std::vector<double>& loop : shares_) {
      double share = 0;
      for (double s : loop) share += s;
      int clients = static_cast<int>(loop.size());
      loads.push_back(LoopLoad{share * 1000 >= kBusyPermille, clients, clients});
    }
    return loads;
  }

  int Count() const { return static_cast<int>(shares_.size()); }

 private:
  std::vector<std::vector<double>> shares_;  // per loop, per client
};

// A closed-loop client alone keeps a loop busy this share of the time; a client thread sends at
// most this many loops' worth of requests over all its connections.
constexpr double kAloneShare = 0.4;
constexpr double kThreadLoops = 1.2;
// Someone typing.
constexpr double kTypingShare = 0.01;

double ShareAt(int connections, int clientThreads) {
  return std::min(kAloneShare, kThreadLoops * clientThreads / connections);
}

std::string Describe(const LoopModel& model) {
  std::string text;
  for (const LoopLoad& load : model.Loads()) {
    text += std::to_string(load.clients) + (load.busy ? "b " : " ");
  }
  return text;
}

// Every loop is at work while the clients keep loops busy: a busy loop has at most one active
// client more than any other loop.
void ExpectEvenWhereBusy(const LoopModel& model) {
  std::vector<LoopLoad> loads = model.Loads();
  int fewest = loads[0].activeClients;
  for (const LoopLoad& load : loads) fewest = std::min(fewest, load.activeClients);
  for (const LoopLoad& load : loads) {
    if (load.busy) {
      EXPECT_LE(load.activeClients, fewest + 1) << Describe(model);
    }
  }
}

// At every client width and number of connections, and on few loops or many, the clients end up
// as evenly spread wherever loops are busy, whether they connected in one burst, one by one with
// the loops measured in between, or half and half.
TEST(PlacementRuleTest, BusyClientsSpreadEvenlyHoweverTheyArrive) {
  for (int loops : {4, 7, 16}) {
    for (int threads : {2, 4, 8}) {
      for (int connections : {1, 8, 64, 256}) {
        for (int inBurst : {connections, 0, connections / 2}) {
          SCOPED_TRACE(std::to_string(connections) + " connections from " +
                       std::to_string(threads) + " threads on " + std::to_string(loops) +
                       " loops, " + std::to_string(inBurst) + " in a burst");
          double share = ShareAt(connections, threads);
          LoopModel model(loops);
          for (int c = 0; c < inBurst; ++c) model.Connect(share);
          for (int c = inBurst; c < connections; ++c) {
            model.Connect(share);
            model.Round();
          }
          ASSERT_TRUE(model.Settle()) << Describe(model);
          ExpectEvenWhereBusy(model);
        }
      }
    }
  }
}

// At 8 connections and more, every loop serves (8 busy connections on one loop was one loop's
// work); a single connection stays where it is.
TEST(PlacementRuleTest, EveryLoopServesOnceThereAreClientsForEach) {
  for (int threads : {2, 4, 8}) {
    for (int connections : {8, 64, 256}) {
      SCOPED_TRACE(std::to_string(connections) + " connections from " + std::to_string(threads));
      LoopModel model(7);
      for (int c = 0; c < connections; ++c) model.Connect(ShareAt(connections, threads));
      ASSERT_TRUE(model.Settle());
      for (const LoopLoad& load : model.Loads()) EXPECT_GT(load.clients, 0) << Describe(model);
    }
  }
  LoopModel single(7);
  single.Connect(kAloneShare);
  ASSERT_TRUE(single.Settle());
  EXPECT_EQ(single.Loads()[0].clients, 1);
}

// One or two people typing are served by the first loop alone, in whatever order they come.
TEST(PlacementRuleTest, ALightLoadStaysOnTheFirstLoop) {
  LoopModel model(7);
  for (int person = 0; person < 2; ++person) {
    model.Connect(kTypingShare);
    ASSERT_TRUE(model.Settle());
  }
  EXPECT_EQ(model.Loads()[0].clients, 2) << Describe(model);
}

// Someone who starts typing beside a flood of busy connections goes to the loop where the fewest
// of them queue.
TEST(PlacementRuleTest, ANewConnectionBesideAFloodGoesWhereFewestQueue) {
  std::vector<LoopLoad> loads = {
      {true, 10, 10},
      {true, 9, 12},
      {true, 9, 9},
      {true, 10, 10},
  };
  EXPECT_EQ(PlaceConnection(loads.data(), 4), 2);
  loads[3].busy = false;
  EXPECT_EQ(PlaceConnection(loads.data(), 4), 3);
  loads[0].busy = false;
  EXPECT_EQ(PlaceConnection(loads.data(), 4), 0);
}

// A busy loop hands over half of its surplus of active clients, to a loop with spare time before
// a busy one; a surplus of one, or a loop that is not busy, moves nothing.
TEST(PlacementRuleTest, ABusyLoopHandsOverHalfItsSurplus) {
  struct Case {
    const char* name;
    std::vector<LoopLoad> loads;  // loop 0 decides
    int target, clients;
  } cases[] = {
      {"to an idle loop", {{true, 8, 8}, {false, 0, 0}}, 1, 4},
      {"two to two loops that are both busy", {{true, 6, 6}, {true, 2, 2}}, 1, 2},
      {"to the spare loop before a busy one with fewer",
       {{true, 9, 9}, {true, 1, 1}, {false, 3, 3}},
       2,
       3},
      {"to the busy one when the spare loop has as many",
       {{true, 9, 9}, {true, 1, 1}, {false, 9, 9}},
       1,
       4},
      {"idle clients count only where they are", {{true, 4, 40}, {false, 0, 0}}, 1, 2},
      {"a surplus of one", {{true, 3, 3}, {true, 2, 2}}, -1, 0},
      {"not busy", {{false, 8, 8}, {false, 0, 0}}, -1, 0},
      {"alone", {{true, 8, 8}}, -1, 0},
  };
  for (const Case& c : cases) {
    Shedding plan = PlanShedding(c.loads.data(), static_cast<int>(c.loads.size()), 0);
    EXPECT_EQ(plan.target, c.target) << c.name;
    EXPECT_EQ(plan.clients, c.clients) << c.name;
  }
}

}  // namespace

}  // namespace kanadamari

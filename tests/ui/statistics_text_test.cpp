/*
 * Compares FormatStatistics with exact Japanese text for a table of total and found counts and for
 * a snapshot with remote counters, so a change of wording, order or line break fails here.
 */
#include "ui/statistics_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kanadamari {

namespace {

TEST(StatisticsText, FourLinesWithHitRateRoundedTowardsZero) {
  struct Case {
    int32_t total, found;
    const char* text;
  } cases[] = {
      {0, 0, "総問い合せ数 0\n見つかった数 0\n見つからなかった数 0\nヒット率 0 %"},
      {3, 2, "総問い合せ数 3\n見つかった数 2\n見つからなかった数 1\nヒット率 66 %"},
      {3, 0, "総問い合せ数 3\n見つかった数 0\n見つからなかった数 3\nヒット率 0 %"},
      {7, 7, "総問い合せ数 7\n見つかった数 7\n見つからなかった数 0\nヒット率 100 %"},
      // found x 100 no longer fits in 32 bits.
      {2147483647, 2147483000,
       "総問い合せ数 2147483647\n見つかった数 2147483000\n見つからなかった数 647\nヒット率 99 %"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatStatistics({c.total, c.found}), c.text) << c.total << " " << c.found;
  }
}

TEST(StatisticsText, RemoteAnswersFollowOnceARemoteSourceWasAsked) {
  // The first two values give the four basic lines (4 of 5 is 80 %, 5 - 4 is 1 not found); the
  // last three give the remote line.
  QueryStatsSnapshot stats{5, 4, 3, 2, 1};
  EXPECT_EQ(FormatStatistics(stats),
            "総問い合せ数 5\n見つかった数 4\n見つからなかった数 1\nヒット率 80 %\n"
            "リモート 問い合せ 3 応答 2 時間切れ 1");
}

}  // namespace

}  // namespace kanadamari

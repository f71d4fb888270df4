#include "common/decimal_field.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kanadamari {

namespace {

// Every decimal field (port, timeout, thread count, counts handed over by systemd, the web
// cache's times) takes digits only, within its range; signs, spaces, other bytes and values
// past the type are refused, never read as far as they make sense or wrapped.
TEST(DecimalField, TakesDigitsWithinTheRangeAndNothingElse) {
  struct Case {
    const char* text;
    int min;
    int max;
    bool taken;
    int value;
  } cases[] = {
      {"0", 0, 10, true, 0},
      {"10", 0, 10, true, 10},
      {"007", 0, 10, true, 7},
      {"11", 0, 10, false, 0},
      {"0", 1, 10, false, 0},
      {"400", 1, 60000, true, 400},
      {"60001", 1, 60000, false, 0},
      {"2147483647", 0, std::numeric_limits<int>::max(), true, 2147483647},
      {"2147483648", 0, std::numeric_limits<int>::max(), false, 0},
      {"99999999999999999999", 0, std::numeric_limits<int>::max(), false, 0},
      {"", 0, 10, false, 0},
      {"-1", -5, 10, false, 0},
      {"+1", 0, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1 ", 0, 10, false, 0},
      {"\t1", 0, 10, false, 0},
      {"1\n", 0, 10, false, 0},
      {"1x", 0, 10, false, 0},
      {"0x1", 0, 10, false, 0},
      {"1.0", 0, 10, false, 0},
      {"1e1", 0, 100, false, 0},
  };
  for (const Case& c : cases) {
    int value = -42;
    EXPECT_EQ(ParseDecimal(c.text, c.min, c.max, &value), c.taken) << '"' << c.text << '"';
    EXPECT_EQ(value, c.taken ? c.value : -42) << '"' << c.text << "\" (left alone when refused)";
  }
}

// The range is the type's too: an unsigned 16-bit field refuses what does not fit rather than
// wrapping it, and a 64-bit one reads all of its digits.
TEST(DecimalField, RefusesWhatTheTypeCannotHold) {
  uint16_t port = 0;
  EXPECT_TRUE(ParseDecimal<uint16_t>("65535", 1, 65535, &port));
  EXPECT_EQ(port, 65535);
  EXPECT_FALSE(ParseDecimal<uint16_t>("65536", 1, 65535, &port));
  EXPECT_FALSE(ParseDecimal<uint16_t>("131072", 1, 65535, &port));
  EXPECT_EQ(port, 65535);

  int64_t seconds = 0;
  EXPECT_TRUE(ParseDecimal<int64_t>("9223372036854775807", 0, std::numeric_limits<int64_t>::max(),
                                    &seconds));
  EXPECT_EQ(seconds, std::numeric_limits<int64_t>::max());
  EXPECT_FALSE(ParseDecimal<int64_t>("9223372036854775808", 0, std::numeric_limits<int64_t>::max(),
                                     &seconds));
}

}  // namespace

}  // namespace kanadamari

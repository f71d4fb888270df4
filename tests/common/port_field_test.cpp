#include "common/port_field.h"

#include <gtest/gtest.h>

namespace kanadamari {

namespace {

// One rule for the window, the settings file and the server: digits only, 1 to 65535; nothing
// is wrapped to 16 bits or read as far as it makes sense.
TEST(PortRule, TakesDigitsFromOneTo65535AndNothingElse) {
  struct Case {
    const char* text;
    bool taken;
    uint16_t port;
  } cases[] = {
      {"1178", true, 1178},      {"1", true, 1},
      {"65535", true, 65535},    {" 1178 ", true, 1178},
      {"01178", true, 1178},     {"0", false, 0},
      {"00", false, 0},          {"65536", false, 0},
      {"70000", false, 0},       {"131072", false, 0},
      {"99999999999", false, 0}, {"-5", false, 0},
      {"+1178", false, 0},       {"1178x", false, 0},
      {"12 3", false, 0},        {"", false, 0},
      {"   ", false, 0},         {"\t1178", false, 0},
      {"0x10", false, 0},        {"1178\n", false, 0},
  };
  for (const Case& c : cases) {
    uint16_t port = 0;
    EXPECT_EQ(ParsePort(c.text, &port), c.taken) << '"' << c.text << '"';
    if (c.taken) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

}  // namespace

}  // namespace kanadamari

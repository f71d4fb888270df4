#pragma once

#include <cstdint>
#include <string_view>

// The one port rule of the window's port field, the settings file's SKK-PORT value and the
// server's start: decimal digits only (spaces around them are ignored) with a value from 1 to
// 65535. True with the port; anything else is false, never wrapped or cut to 16 bits, and is
// refused with kPortRuleText wherever it was written.
bool ParsePort(std::string_view text, uint16_t* port);

extern const char kPortRuleText[];

#pragma once

#include <cstdint>
#include <string_view>

namespace kanadamari {

// The one port rule of the window's port field and the settings file's SKK-PORT value, read
// before the server is given the number: decimal digits only (spaces around them are ignored) with
// a value from 1 to 65535. True with the port; anything else is false, never wrapped or cut to 16
// bits, and is refused with kPortRuleText (settings/settings.h) wherever it was written.
bool ParsePort(std::string_view text, uint16_t* port);

}  // namespace kanadamari

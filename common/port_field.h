#pragma once

#include <cstdint>
#include <string>

// Reads the port field's text: optional leading spaces, one or more decimal digits, nothing
// after them, value below 2^32. Returns true with the value, false when it is not a number.
bool ParsePortField(const std::string& text, uint32_t* value);

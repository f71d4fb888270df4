#pragma once

#include <cstdint>
#include <string>

// Reads the port field's text: optional leading spaces, one or more decimal digits, nothing
// after them, value below 2^32. Returns true with the value, false when it is not a number.
bool ParsePortField(const std::string& text, uint32_t* value);

// The refusal of a port that would let the system choose one at random (a field whose low 16
// bits are 0, or "SKK-PORT=0"): no client could be told where to connect.
extern const char kPortZeroText[];
extern const char kPortErrorCaption[];

/*
 * Integer arithmetic that turns font measurements into base units and dialog units into pixels.
 */
#include "ui/dialog_units.h"

#include <cstdint>

namespace kanadamari {

int RoundedScale(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = static_cast<int64_t>(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  int64_t magnitude = product < 0 ? -product : product;
  int64_t divisor = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
  // Half the divisor turns truncation into rounding: 7 x 6 / 4 gives (42 + 2) / 4 = 11, and -7
  // gives -11.
  int64_t quotient = (magnitude + divisor / 2) / divisor;
  if (quotient > INT32_MAX) return -1;
  return static_cast<int>(negative ? -quotient : quotient);
}

BaseUnits BaseUnitsOf(int alphabetAdvance, int height) {
  BaseUnits base;
  // An advance of 312 gives 312 / 26 = 12, then (12 + 1) / 2 = 6.
  base.x = (alphabetAdvance / 26 + 1) / 2;
  base.y = height;
  return base;
}

DialogRect DialogToPixels(const DialogRect& units, const BaseUnits& base) {
  DialogRect pixels;
  pixels.x = RoundedScale(units.x, base.x, 4);
  pixels.y = RoundedScale(units.y, base.y, 8);
  // The width depends on the position: with base.x 6, one unit is 2 pixels wide at x 0 but 3 - 2 =
  // 1 at x 1.
  pixels.width = RoundedScale(units.x + units.width, base.x, 4) - pixels.x;
  pixels.height = RoundedScale(units.y + units.height, base.y, 8) - pixels.y;
  return pixels;
}

}  // namespace kanadamari

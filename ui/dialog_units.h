#pragma once

namespace kanadamari {

// Dialog layouts are given in dialog units: a quarter of the font's average character width
// horizontally and an eighth of its height vertically. These functions turn them into pixels.

struct BaseUnits {
  int x = 0;  // average character width in pixels
  int y = 0;  // character height in pixels
};

struct DialogRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// number x numerator / denominator rounded half away from zero, with a 64-bit product; -1 when
// denominator is 0 or the result does not fit in an int.
int RoundedScale(int number, int numerator, int denominator);

// The base units of a font from the advance of the 52 letters "A".."Z""a".."z" and the font's
// ascent plus descent: x = (advance / 26 + 1) / 2.
BaseUnits BaseUnitsOf(int alphabetAdvance, int height);

// Converts each edge separately, so that adjacent rectangles stay adjacent in pixels.
DialogRect DialogToPixels(const DialogRect& units, const BaseUnits& base);

}  // namespace kanadamari

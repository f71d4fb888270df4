/*
 * Checks the conversion of dialog units to pixels against worked values: scaling with rounding,
 * base units from font measurements, then whole rectangles.
 */
#include "ui/dialog_units.h"

#include <gtest/gtest.h>

namespace kanadamari {

namespace {

// 123*6/4 is 184.5 and gives 185; -2/4 is -0.5 and gives -1. A zero denominator and a result too
// big for int (3000000000) also give -1, while 2000000000*3/4 fits although its product does not.
TEST(DialogUnits, RoundedScaleRoundsHalfAwayFromZero) {
  struct Case {
    int number, numerator, denominator, result;
  } cases[] = {
      {123, 6, 4, 185},       {127, 13, 8, 206}, {1, 1, 4, 0},
      {2, 1, 4, 1},           {-2, 1, 4, -1},    {-1, 1, 4, 0},
      {5, 3, -2, -8},         {7, 3, 0, -1},     {2000000000, 3, 4, 1500000000},
      {2000000000, 3, 2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundedScale(c.number, c.numerator, c.denominator), c.result)
        << c.number << "*" << c.numerator << "/" << c.denominator;
  }
}

TEST(DialogUnits, BaseUnitsFromAlphabetAdvanceAndHeight) {
  // 52 letters of 6 pixels each give an average of 12 per pair, hence 6.
  BaseUnits base = BaseUnitsOf(312, 13);
  EXPECT_EQ(base.x, 6);
  EXPECT_EQ(base.y, 13);
  // 338 is 26 pairs of 13, and half of 13 rounds up to 7; one pixel less stays at 6.
  EXPECT_EQ(BaseUnitsOf(337, 16).x, 6);
  EXPECT_EQ(BaseUnitsOf(338, 16).x, 7);
}

// With base 6 the edges 57 and 64 become 85.5, rounded to 86, and 96, so the width is 10; scaling
// the width 7 by itself would give 10.5, rounded to 11, and overlap the next control.
TEST(DialogUnits, EdgesConvertSeparatelySoNeighboursStayAdjacent) {
  const BaseUnits base{6, 13};
  struct Case {
    DialogRect units, pixels;
  } cases[] = {
      {{0, 0, 123, 127}, {0, 0, 185, 206}},
      {{60, 36, 30, 12}, {90, 59, 45, 19}},
      {{23, 55, 34, 18}, {35, 89, 51, 30}},
      {{57, 55, 7, 18}, {86, 89, 10, 30}},
  };
  for (const Case& c : cases) {
    DialogRect p = DialogToPixels(c.units, base);
    EXPECT_EQ(p.x, c.pixels.x);
    EXPECT_EQ(p.y, c.pixels.y);
    EXPECT_EQ(p.width, c.pixels.width);
    EXPECT_EQ(p.height, c.pixels.height);
  }
  // The right edge of the first is the left edge of the second.
  DialogRect left = DialogToPixels({23, 55, 34, 18}, base);
  DialogRect right = DialogToPixels({57, 55, 7, 18}, base);
  EXPECT_EQ(left.x + left.width, right.x);
}

}  // namespace

}  // namespace kanadamari

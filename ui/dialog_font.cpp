/*
 * Ties Qt fonts and widgets to the dialog-unit arithmetic: a font is measured into base units,
 * which then scale rectangles and sizes to pixels. A dialog and its controls need the same base
 * units, or the controls no longer fit the dialog.
 */
#include "ui/dialog_font.h"

#include <QFontMetrics>
#include <QStringList>
#include <QWidget>

namespace kanadamari {

QFont DialogFont() {
  QFont font;
  // Asking for the first family alone falls back to a Latin font with mixed glyphs.
  font.setFamilies(QStringList{QStringLiteral("ＭＳ ゴシック"), QStringLiteral("MS Gothic"),
                               QStringLiteral("IPAGothic"),
                               QStringLiteral("Noto Sans Mono CJK JP")});
  font.setPointSize(9);
  return font;
}

BaseUnits BaseUnitsOfFont(const QFont& font) {
  QFontMetrics metrics(font);
  int advance = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return BaseUnitsOf(advance, metrics.ascent() + metrics.descent());
}

void PlaceInDialogUnits(QWidget* widget, const DialogRect& units, const BaseUnits& base) {
  DialogRect pixels = DialogToPixels(units, base);
  widget->setGeometry(pixels.x, pixels.y, pixels.width, pixels.height);
}

QSize DialogSize(int width, int height, const BaseUnits& base) {
  // From the origin the far edges are the size itself: with base units 6 and 12, 240 x 148 units
  // give 360 x 222 pixels.
  DialogRect pixels = DialogToPixels({0, 0, width, height}, base);
  return QSize(pixels.width, pixels.height);
}

}  // namespace kanadamari

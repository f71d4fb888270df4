#pragma once

#include <QFont>
#include <QSize>

#include "ui/dialog_units.h"

class QWidget;

namespace kanadamari {

// The dialogs' font: a Japanese monospace Gothic at 9 points, the first installed of
// "ＭＳ ゴシック", "MS Gothic", "IPAGothic" and "Noto Sans Mono CJK JP".
QFont DialogFont();

// Base units of `font` measured the way dialog templates expect (not averageCharWidth(), which
// is twice too wide for CJK fonts).
BaseUnits BaseUnitsOfFont(const QFont& font);

// Places `widget` at a rectangle given in dialog units.
void PlaceInDialogUnits(QWidget* widget, const DialogRect& units, const BaseUnits& base);

// The client size of a dialog of width x height dialog units.
QSize DialogSize(int width, int height, const BaseUnits& base);

}  // namespace kanadamari

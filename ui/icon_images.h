#pragma once

#include <QIcon>

namespace kanadamari {

// The images of the program's icons (common/tray.h: kIconProgram, kIconRunning, kIconStopped);
// a null icon for any other number.
QIcon IconImage(int iconId);

}  // namespace kanadamari

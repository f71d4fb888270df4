#pragma once

#include <QIcon>

// The images of the icon resources (common/tray.h: kIconProgram, kIconRunning, kIconStopped);
// a null icon for any other identifier.
QIcon IconImage(int iconId);

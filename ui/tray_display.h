#pragma once

namespace kanadamari {

// Whether the tray program can open its display: a platform chosen through QT_QPA_PLATFORM, a
// Wayland session, or an X server that accepts a connection. Constructing the application
// without one would abort the process, so the program runs headless when this is false.
bool TrayDisplayAvailable();

}  // namespace kanadamari

#pragma once

#include "ui/main_window_presenter.h"

// The settings and server functions of the program over `settings` and `store`, for the main
// window to drive. Both must outlive the window.
ProgramOps RealProgramOps(Settings* settings, DictionaryStore* store);

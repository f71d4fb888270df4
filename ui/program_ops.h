#pragma once

#include "ui/main_window_presenter.h"

// The settings functions of the program over `settings` and `store`, and the functions of its
// `server`, for the main window to drive. All three must outlive the window.
ProgramOps RealProgramOps(Settings* settings, DictionaryStore* store, Server* server);

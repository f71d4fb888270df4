#pragma once

#include "ui/main_window_presenter.h"

// The settings and server functions of the program over `store`, for the main window to drive.
ProgramOps RealProgramOps(DictionaryStore* store);

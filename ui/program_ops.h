#pragma once

#include "common/env.h"
#include "ui/main_window_presenter.h"

namespace kanadamari {

// The settings functions of the program over `settings` and `store`, and the functions of its
// `server`, which it starts with `env` (ServerOptions::env), for the main window to drive. All
// must outlive the window.
ProgramOps RealProgramOps(Settings* settings, DictionaryStore* store, Server* server, Env* env);

}  // namespace kanadamari

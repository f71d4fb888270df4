#pragma once

#include <string>

namespace kanadamari {

// The program's command line.
struct ProgramOptions {
  std::string settingsFile;  // --settings FILE; empty for the file beside the executable
  bool headless = false;     // --headless: no tray icon even when a display is available
  bool version = false;      // --version
  bool help = false;         // --help
  int threads = 0;           // --threads N: connection loops; 0 for one per CPU
};

// Fills *options from argv: true, or false with a one-line reason in *error for an unknown
// option or a missing or refused value.
bool ParseProgramOptions(int argc, char** argv, ProgramOptions* options, std::string* error);

// The --help text, ending in a newline.
std::string ProgramUsage();

}  // namespace kanadamari

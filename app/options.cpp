#include "app/options.h"

#include <string>

int ParseProgramOptions(int argc, char** argv, ProgramOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--headless") {
      options->headless = true;
    } else if (argument == "--version") {
      options->version = true;
    } else if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else if (argument == "--settings") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *error = "--settings needs the path of a settings file";
        return 1;
      }
      options->settingsFile = argv[++i];
    } else if (argument.rfind("--settings=", 0) == 0 && argument.size() > 11) {
      options->settingsFile = argument.substr(11);
    } else {
      *error = "unknown option " + argument;
      return 1;
    }
  }
  return 0;
}

std::string ProgramUsage() {
  return "Usage: kanadamari [--settings FILE] [--headless]\n"
         "       kanadamari --version | --help\n"
         "An SKK dictionary server. It reads its dictionaries and port from a settings file\n"
         "(by default the executable's path with the extension .ini) holding lines\n"
         "  SKK-JISYO=/usr/share/skk/SKK-JISYO.L   one per dictionary, searched in order\n"
         "  SKK-PORT=1178                          the TCP port\n"
         "Without a display, or with --headless, it runs without a tray icon; SIGTERM or\n"
         "SIGINT stops it and SIGHUP reopens the dictionaries.\n"
         "  --settings FILE  read and write FILE instead\n"
         "  --headless       run without a tray icon even when a display is available\n"
         "  --version        print the version and exit\n"
         "  --help           print this text and exit\n";
}

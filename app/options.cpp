/*
 * Turns the command line into a ProgramOptions and holds the help text. ParseProgramOptions walks
 * the arguments once from left to right and stops at the first bad one with its reason in *error;
 * by then the options before it are already stored. Thread counts in both spellings go through
 * TakeThreads, so they share one range check and one message.
 */
#include "app/options.h"

#include <string>

#include "common/decimal_field.h"

namespace kanadamari {

namespace {

// A decimal count from 1 to 1024 (the server runs at most 16 of them); 0 when it is not one.
int ParseThreadCount(const std::string& text) {
  int count = 0;
  // 0 can stand for a refused text because the accepted range starts at 1.
  return ParseDecimal(text, 1, 1024, &count) ? count : 0;
}

bool TakeThreads(const std::string& text, ProgramOptions* options, std::string* error) {
  // Written before the check, so a refused value leaves 0 here; the caller must go by the return
  // value, since 0 otherwise means one loop per CPU.
  options->threads = ParseThreadCount(text);
  if (options->threads > 0) return true;
  *error = "--threads needs a number of threads from 1 up, got \"" + text + "\"";
  return false;
}

}  // namespace

bool ParseProgramOptions(int argc, char** argv, ProgramOptions* options, std::string* error) {
  // Starts at 1 to skip the program name. A repeated option overwrites the earlier value, so the
  // last one wins.
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--headless") {
      options->headless = true;
    } else if (argument == "--version") {
      options->version = true;
    } else if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else if (argument == "--settings") {
      // The bounds test comes first, so argv[i + 1] is read only when it exists. An empty value is
      // refused because an empty settingsFile means that no file was given.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *error = "--settings needs the path of a settings file";
        return false;
      }
      options->settingsFile = argv[++i];
    } else if (argument.rfind("--settings=", 0) == 0 && argument.size() > 11) {
      // 11 is the length of "--settings=": "--settings=a.ini" gives "a.ini". With nothing after
      // the sign the size test fails, and the argument ends up as an unknown option.
      options->settingsFile = argument.substr(11);
    } else if (argument == "--threads") {
      // A missing value is passed on as an empty text, so it gets the same message as a bad
      // number. The next argument is taken whatever it looks like: "--threads --headless" tries
      // "--headless" as the count.
      if (!TakeThreads(i + 1 < argc ? argv[++i] : "", options, error)) return false;
    } else if (argument.rfind("--threads=", 0) == 0) {
      if (!TakeThreads(argument.substr(10), options, error)) return false;
    } else {
      *error = "unknown option " + argument;
      return false;
    }
  }
  // --help and --version only set flags and do not end the loop, so a bad option after them still
  // fails the parse.
  return true;
}

std::string ProgramUsage() {
  // Adjacent literals join into one string, so each output line needs its own \n.
  return "Usage: kanadamari [--settings FILE] [--headless] [--threads N]\n"
         "       kanadamari --version | --help\n"
         "An SKK dictionary server (see kanadamari(1)). Its settings file holds the lines\n"
         "  SKK-JISYO=/usr/share/skk/SKK-JISYO.L   one per dictionary, searched in order:\n"
         "                                         a text or .cdb file (~/ and relative\n"
         "                                         paths allowed), skkserv://HOST:PORT or\n"
         "                                         an https:// web conversion service\n"
         "  SKK-PORT=1178                          the TCP port, 1 to 65535\n"
         "  SKK-LISTEN=loopback                    answer 127.0.0.1 and ::1 only (without\n"
         "                                         it, every address: the network too)\n"
         "  SKK-CLIENT-ENCODING=utf-8              new connections start in UTF-8, not EUC\n"
         "  SKK-REMOTE-TIMEOUT=400                 ms another server or the web may take\n"
         "  SKK-WEB=always                         ask the web entry even when one above\n"
         "                                         answered\n"
         "The settings file is FILE, else <program>.ini beside the executable when it\n"
         "exists, else $XDG_CONFIG_HOME/kanadamari/kanadamari.ini, which the first run\n"
         "writes when /usr/share/skk/SKK-JISYO.L is installed. Index files lie beside\n"
         "their dictionary, or in $XDG_CACHE_HOME/kanadamari/ for one under /usr or in a\n"
         "read-only directory.\n"
         "Without a display, or with --headless, it runs without a tray icon; SIGTERM or\n"
         "SIGINT stops it (exit 0), SIGHUP reads the settings file's dictionary list\n"
         "again; a bad option exits 2, a start-up failure 3 to 6 (see EXIT STATUS in\n"
         "kanadamari(1)), another failure 1.\n"
         "Requests: 0 end, 1<reading><space> convert, 2 version, 3 host, 4<prefix><space>\n"
         "complete, K stop (from a loopback connection of this user or root).\n"
         "  --settings FILE  read and write FILE instead\n"
         "  --headless       run without a tray icon even when a display is available\n"
         "  --threads N      serve on N threads (at most 16; default: one per CPU)\n"
         "  --version        print the version and exit\n"
         "  --help           print this text and exit\n";
}

}  // namespace kanadamari

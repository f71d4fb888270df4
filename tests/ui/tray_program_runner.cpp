// Runs the tray program with the settings file given as the only argument.
#include "dict/dictionary_store.h"
#include "server/server.h"
#include "settings/settings.h"
#include "ui/tray_program.h"

namespace kanadamari {

int Main(int argc, char** argv) {
  if (argc != 2) return 2;
  Settings settings(argv[1]);
  int qtArgc = 1;
  DictionaryStore store;
  Server server;
  return RunTrayProgram(qtArgc, argv, &settings, &store, &server, std::string());
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  return kanadamari::Main(argc, argv);
}

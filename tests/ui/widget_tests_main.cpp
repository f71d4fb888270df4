/*
 * Runs four groups of widget tests under one shared QApplication and sums their failure counts.
 */
#include <QApplication>

namespace kanadamari {

int RunMainWindowTests(int argc, char** argv);
int RunTrayIconTests(int argc, char** argv);
int RunDictionaryListDialogTests(int argc, char** argv);
int RunPortalHotkeyTests(int argc, char** argv);

int Main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  int failures = 0;
  failures += RunMainWindowTests(argc, argv);
  failures += RunTrayIconTests(argc, argv);
  failures += RunDictionaryListDialogTests(argc, argv);
  failures += RunPortalHotkeyTests(argc, argv);
  // POSIX keeps only the low eight bits of an exit status, so 256 failures returned directly would
  // read as success.
  return failures == 0 ? 0 : 1;
}

}  // namespace kanadamari

int main(int argc, char** argv) {
  return kanadamari::Main(argc, argv);
}

#include "server/control.h"
#include "settings/settings.h"
#include "ui/main_window_presenter.h"

ProgramOps RealProgramOps() {
  ProgramOps ops;
  ops.loadSettings = LoadSettings;
  ops.saveSettings = SaveSettings;
  ops.startServer = StartServer;
  ops.stopServer = StopServer;
  ops.isServerRunning = IsServerRunning;
  ops.queryStats = QueryStats;
  return ops;
}

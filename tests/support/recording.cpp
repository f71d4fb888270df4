/*
 * Collects tray icons and diagnostics in one global record, filled by callbacks and guarded by one
 * mutex. Stopping removes the callbacks but keeps the record, so it can still be read until the
 * next start clears it.
 */
#include "tests/support/recording.h"

#include <algorithm>
#include <mutex>

#include "common/log.h"
#include "common/tray.h"

namespace kanadamari {

namespace {

struct Recording {
  std::mutex lock;
  std::vector<int> icons;
  std::vector<std::string> diagnostics;
};

Recording g_recording;

void RecordIcon(int icon) {
  std::lock_guard<std::mutex> guard(g_recording.lock);
  g_recording.icons.push_back(icon);
}

}  // namespace

void StartRecording() {
  {
    // Released before the hooks are installed, so the lock is not held while calling into the tray
    // and log code.
    std::lock_guard<std::mutex> guard(g_recording.lock);
    g_recording.icons.clear();
    g_recording.diagnostics.clear();
  }
  SetTrayIconHook(RecordIcon);
  SetDiagnosticSink([](const std::string& message, long) {
    std::lock_guard<std::mutex> guard(g_recording.lock);
    g_recording.diagnostics.push_back(message);
  });
}

void StopRecording() {
  SetTrayIconHook(nullptr);
  SetDiagnosticSink(nullptr);
}

std::vector<int> RecordedIcons() {
  std::lock_guard<std::mutex> guard(g_recording.lock);
  return g_recording.icons;
}

std::vector<std::string> RecordedDiagnostics() {
  std::lock_guard<std::mutex> guard(g_recording.lock);
  return g_recording.diagnostics;
}

bool Logged(const std::string& message) {
  std::vector<std::string> all = RecordedDiagnostics();
  // Whole messages are compared: "saved" does not match "saved file".
  return std::find(all.begin(), all.end(), message) != all.end();
}

}  // namespace kanadamari

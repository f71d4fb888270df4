#pragma once

#include <string>
#include <vector>

namespace kanadamari {

// Tray images and diagnostics, recorded from any thread until StopRecording; StartRecording
// installs the tray hook and the diagnostics sink and forgets what was recorded before.
void StartRecording();
void StopRecording();
std::vector<int> RecordedIcons();
std::vector<std::string> RecordedDiagnostics();
// Whether `message` is among the recorded diagnostics.
bool Logged(const std::string& message);

}  // namespace kanadamari

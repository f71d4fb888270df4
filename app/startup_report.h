#pragma once

#include <string>

#include "settings/settings.h"

namespace kanadamari {

// Explains why the Load of the settings file at `path` failed and what to change, in two lines.
void ReportSettingsProblem(const SettingsLoad& load, const std::string& path);

// Explains why the server did not start: `portField` as loaded from the settings file at
// `path`; `threadEnded` when the thread ended before listening (else it was not created or did
// not get ready in time).
void ReportServerProblem(const std::string& portField, const std::string& path, bool threadEnded);

// Says what the first run did with the settings file at `path`: nothing for kExisting and
// kNoDictionary (loading then explains), a line for kWritten and kFailed.
void ReportFirstRun(FirstRun result, const std::string& path);

}  // namespace kanadamari

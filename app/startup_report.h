#pragma once

#include <string>

#include "settings/settings.h"

// Explains why LoadSettings returned 0 and what to change, in two lines.
void ReportSettingsProblem();

// Explains why the server did not start: `portField` as loaded; `threadEnded` when the thread
// ended before listening (else it was not created or did not get ready in time).
void ReportServerProblem(const std::string& portField, bool threadEnded);

// Says what the first run did with the settings file at `path`: nothing for kExisting and
// kNoDictionary (loading then explains), a line for kWritten and kFailed.
void ReportFirstRun(FirstRun result, const std::string& path);

#pragma once

#include <functional>
#include <string>

namespace kanadamari {

// The user-facing message boxes (a warning about one dictionary, an error when none opens).
// The GUI installs a handler that shows a modal box owned by `owner`; tests install a recorder.
// Without a handler the box is logged (LogBoxText). Call without holding a lock.
using MessageBoxHandler =
    std::function<void(void* owner, const std::string& text, const std::string& caption)>;

// The captions of the boxes.
inline constexpr char kWarningCaption[] = "警告";
inline constexpr char kErrorCaption[] = "エラー";

void SetMessageBoxHandler(MessageBoxHandler handler);
void ShowMessageBox(void* owner, const std::string& text, const std::string& caption);

// What a box that cannot be shown says, through the diagnostics sink of common/log.h as the
// line "caption: text". Safe from any thread.
void LogBoxText(const std::string& text, const std::string& caption);

}  // namespace kanadamari

#include "settings/message_box.h"

#include <mutex>

#include "common/log.h"

namespace kanadamari {

namespace {

struct MessageBoxState {
  std::mutex lock;  // a leaf lock, guarding `handler`: the box is shown after it is let go
  MessageBoxHandler handler;
};

MessageBoxState& State() {
  static MessageBoxState state;
  return state;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
  MessageBoxState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.handler = std::move(handler);
}

void ShowMessageBox(void* owner, const std::string& text, const std::string& caption) {
  MessageBoxHandler handler;
  {
    MessageBoxState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    handler = state.handler;
  }
  // The handler may be modal; it runs without our lock held.
  if (handler) {
    handler(owner, text, caption);
    return;
  }
  LogBoxText(text, caption);
}

void LogBoxText(const std::string& text, const std::string& caption) {
  LogLine(caption + ": " + text);
}

}  // namespace kanadamari

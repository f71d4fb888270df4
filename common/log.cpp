#include "common/log.h"

#include <cstdio>
#include <mutex>

namespace {

struct LogState {
  std::mutex lock;
  DiagnosticSink sink;
};

LogState& State() {
  static LogState state;
  return state;
}

}  // namespace

void LogDiagnostic(const char* message, long code) {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.sink) {
    state.sink(message, code);
    return;
  }
  std::fprintf(stderr, "kanadamari: %s (%ld)\n", message, code);
}

void SetDiagnosticSink(DiagnosticSink sink) {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.sink = std::move(sink);
}

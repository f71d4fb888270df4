#include "common/log.h"

#include <cstdio>
#include <mutex>

namespace kanadamari {

namespace {

struct LogState {
  // The last lock of all: any code may log while holding its own lock, so the sink takes none.
  std::mutex lock;
  DiagnosticSink sink;
};

LogState& State() {
  static LogState state;
  return state;
}

// Allocates nothing without a sink: diagnostics are also written after a failed allocation.
void Emit(const char* message, long code, bool withCode) {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.sink) {
    state.sink(message, code);
  } else if (withCode) {
    std::fprintf(stderr, "kanadamari: %s (%ld)\n", message, code);
  } else {
    std::fprintf(stderr, "kanadamari: %s\n", message);
  }
}

}  // namespace

void LogDiagnostic(const char* message, long code) {
  Emit(message, code, true);
}

void LogLine(const std::string& line) {
  Emit(line.c_str(), 0, false);
}

void SetDiagnosticSink(DiagnosticSink sink) {
  LogState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  state.sink = std::move(sink);
}

}  // namespace kanadamari

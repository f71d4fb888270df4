#include "server/server_end.h"

#include "common/alloc.h"

namespace kanadamari {

namespace {

struct EndableCall {
  ServerEnd (*body)(void* context);
  void* context;
};

// RunEndableThread's result 1 is its own for an allocation failure; a body's kFailed maps to it.
int RunCall(void* call) {
  auto* endable = static_cast<EndableCall*>(call);
  return endable->body(endable->context) == ServerEnd::kStopped ? 0 : 1;
}

}  // namespace

ServerEnd RunEndably(ServerEnd (*body)(void* context), void* context) {
  EndableCall call{body, context};
  return RunEndableThread(RunCall, &call) == 0 ? ServerEnd::kStopped : ServerEnd::kFailed;
}

}  // namespace kanadamari

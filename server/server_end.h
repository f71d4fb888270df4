#pragma once

namespace kanadamari {

// How the server thread, or one of its connection loops, ended.
enum class ServerEnd {
  kStopped,  // the stop channel, or "K" from a loopback peer the stop check allows
  kFailed,   // the listener did not open, a wait or accept failed for good, or memory ran out
};

// Runs body(context) inside RunEndableThread (common/alloc.h): an allocation failure within
// ends it as kFailed, already reported, instead of ending the process. Returns body's result
// otherwise.
ServerEnd RunEndably(ServerEnd (*body)(void* context), void* context);

}  // namespace kanadamari

/*
 * Turns allocation failures into one ending: a report, an optional cleanup, then an exception that
 * unwinds to RunEndableThread, or _exit(1). The choice rests on t_endable, a per-thread flag that
 * RunEndableThread sets around the body. A std::bad_alloc skips EndCallingThread and is reported
 * where it is caught.
 */
#include "common/alloc.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>

#include "common/alloc_for_testing.h"
#include "common/log.h"
#include "common/tray.h"

namespace kanadamari {

namespace {

// Thrown only here and caught only in RunEndableThread.
struct EndThread {};

thread_local bool t_endable = false;
std::atomic<long> g_failCountdown{-1};

// Counts down by compare-exchange, so racing threads each take their own step. From 2 it answers
// false at 2 and at 1, true at 0, and then rests at -1, which is off.
bool SeamSaysFail() {
  long current = g_failCountdown.load();
  while (current >= 0) {
    if (g_failCountdown.compare_exchange_weak(current, current - 1)) return current == 0;
  }
  return false;
}

// What every allocation failure shows the user.
void ReportAllocationFailure(const char* message, int error) {
  LogDiagnostic(message, error);
  SetTrayIcon(kIconStopped);
}

[[noreturn]] void EndCallingThread(const char* message, AllocCleanup cleanup) {
  // errno is read before the cleanup runs, since the cleanup may change it.
  ReportAllocationFailure(message, errno);
  if (cleanup.run != nullptr) cleanup.run(cleanup.context);
  if (t_endable) throw EndThread{};
  _exit(1);
}

}  // namespace

void* AllocOrExit(std::size_t size, AllocCleanup cleanup) {
  void* block = SeamSaysFail() ? (errno = ENOMEM, nullptr) : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    EndCallingThread("HeapAlloc error", cleanup);
  }
  return block;
}

void* ReAllocOrExit(void* block, std::size_t size, AllocCleanup cleanup) {
  if (block == nullptr) return AllocOrExit(size, cleanup);
  // A size of 0 becomes 1, because realloc may free the block and return nullptr for 0, which
  // would look like a failure.
  void* grown =
      SeamSaysFail() ? (errno = ENOMEM, nullptr) : std::realloc(block, size == 0 ? 1 : size);
  if (grown == nullptr) {
    EndCallingThread("HeapRerealloc error", cleanup);
  }
  return grown;
}

void EndThreadAfterAllocationFailure() {
  errno = ENOMEM;
  EndCallingThread("HeapAlloc error", AllocCleanup{});
}

int RunEndableThread(int (*body)(void* context), void* context) {
  // The earlier value is put back at the end, so a nested call leaves the outer one endable.
  bool wasEndable = t_endable;
  t_endable = true;
  int result = 1;
  try {
    result = body(context);
  } catch (const EndThread&) {
    result = 1;
  } catch (const std::bad_alloc&) {
    ReportAllocationFailure("HeapAlloc error", ENOMEM);
    result = 1;
  }
  t_endable = wasEndable;
  return result;
}

void EndProcessOnUncaughtBadAlloc() {
  static std::terminate_handler before = nullptr;
  // A second call must not record this handler as its own predecessor, or before() would call
  // itself without end.
  if (before != nullptr) return;
  before = std::set_terminate([] {
    try {
      if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      ReportAllocationFailure("HeapAlloc error", ENOMEM);
      _exit(1);
    } catch (...) {
    }
    before();
  });
}

void FailAllocationAfter(long successes) {
  g_failCountdown.store(successes < 0 ? -1 : successes);
}

}  // namespace kanadamari

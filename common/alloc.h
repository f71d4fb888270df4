#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace kanadamari {

// One rule for running out of memory, whether AllocOrExit fails or operator new throws
// std::bad_alloc (a standard container that cannot grow): the message ("HeapAlloc error", or
// "HeapRerealloc error" for a block that could not grow) and errno go to LogDiagnostic, the tray
// shows the stopped image, and then
//   - on a thread running inside RunEndableThread, the stack unwinds to it (RAII guards such as
//     the store's change lock are released on the way) and the thread's result is 1;
//   - on any other thread the process ends with _exit(1).
// AllocOrExit reports at the failing call and runs its cleanup (if any) before the unwinding; a
// std::bad_alloc is reported where it is caught, by RunEndableThread or, once the program called
// EndProcessOnUncaughtBadAlloc, by the terminate handler.

// Allocation that never returns failure. A request for 0 bytes succeeds. Blocks are released with
// free().

// Runs when an allocation fails, before the thread ends (used to close a Dictionary).
struct AllocCleanup {
  void (*run)(void* context) = nullptr;
  void* context = nullptr;
};

void* AllocOrExit(std::size_t size, AllocCleanup cleanup = {});

// Re-allocating nullptr is an allocation, and its failure reports "HeapAlloc error".
void* ReAllocOrExit(void* block, std::size_t size, AllocCleanup cleanup = {});

// Owns a block of AllocOrExit: released with free() on every way out, the thread-ending unwind
// included.
struct FreeDeleter {
  void operator()(void* block) const { std::free(block); }
};
template <typename T>
using AllocatedPtr = std::unique_ptr<T, FreeDeleter>;

// Grows or shrinks the block `owned` holds with ReAllocOrExit; on failure `owned` still holds the
// old block.
template <typename T>
void ReAllocOwnedOrExit(AllocatedPtr<T>* owned, std::size_t size, AllocCleanup cleanup = {}) {
  void* grown = ReAllocOrExit(owned->get(), size, cleanup);
  (void)owned->release();
  owned->reset(static_cast<T*>(grown));
}

// Ends the calling thread as a failed allocation does ("HeapAlloc error"): for a std::bad_alloc
// caught where it may not go on (a Qt slot, a noexcept function).
[[noreturn]] void EndThreadAfterAllocationFailure();

// Runs body(context) so that an allocation failure inside it, a failed AllocOrExit or a
// std::bad_alloc, ends it with result 1 instead of ending the process. Returns body's result
// otherwise.
int RunEndableThread(int (*body)(void* context), void* context);

// Makes a std::bad_alloc that no thread catches end the process as above (report, _exit(1))
// instead of std::terminate's abort; any other uncaught exception still reaches the terminate
// handler that was installed before. The program calls it once, first thing in main().
void EndProcessOnUncaughtBadAlloc();

}  // namespace kanadamari

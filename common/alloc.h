#pragma once

#include <cstddef>

// Allocation that never returns failure. On failure the calling thread ends: the message
// ("HeapAlloc error" or "HeapRerealloc error") and errno go to LogDiagnostic, the tray shows the
// stopped image, the cleanup (if any) runs, and then
//   - on a thread running inside RunEndableThread, the stack unwinds to it (RAII guards such as
//     the dictionary-list lock are released on the way) and the thread's result is 1;
//   - on any other thread the process ends with _exit(1).
// A request for 0 bytes succeeds. Blocks are released with free().

// Runs when an allocation fails, before the thread ends (used to close a Dictionary).
struct AllocCleanup {
  void (*run)(void* context) = nullptr;
  void* context = nullptr;
};

void* AllocOrExit(std::size_t size, AllocCleanup cleanup = {});

// Re-allocating nullptr is an allocation, and its failure reports "HeapAlloc error".
void* ReAllocOrExit(void* block, std::size_t size, AllocCleanup cleanup = {});

// Ends the calling thread as a failed allocation does ("HeapAlloc error"): for a std::bad_alloc
// from a standard container, caught before it leaves the module.
[[noreturn]] void EndThreadAfterAllocationFailure();

// Runs body(context) so that an allocation failure inside it ends it with result 1 instead of
// ending the process. Returns body's result otherwise.
int RunEndableThread(int (*body)(void* context), void* context);

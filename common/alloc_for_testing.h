#pragma once

namespace kanadamari {

// The test seam of common/alloc.h: AllocOrExit and ReAllocOrExit fail on demand, as they do when
// malloc or realloc returns nullptr (errno ENOMEM).

// The next `successes` allocations succeed and the one after fails; -1 turns it off. Counts
// across all threads.
void FailAllocationAfter(long successes);

}  // namespace kanadamari

#pragma once

#include <cstdint>

namespace kanadamari {

// The calling thread's slice; 0 when the kernel has none per thread.
int64_t ThreadSliceNs();

}  // namespace kanadamari

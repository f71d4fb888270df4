#include "server/loop_slice.h"
#include "server/loop_slice_for_testing.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kanadamari {

namespace {

// The kernel's struct sched_attr as of its first size (glibc before 2.41 has no sched_setattr,
// and the kernel's header clashes with <sched.h>). sched_runtime is a fair thread's slice.
struct SchedAttr {
  uint32_t size;
  uint32_t sched_policy;
  uint64_t sched_flags;
  int32_t sched_nice;
  uint32_t sched_priority;
  uint64_t sched_runtime;
  uint64_t sched_deadline;
  uint64_t sched_period;
};
static_assert(sizeof(SchedAttr) == 48);

bool AttrOfThisThread(SchedAttr* attr) {
  *attr = SchedAttr{};
  return syscall(SYS_sched_getattr, 0, attr, sizeof *attr, 0) == 0;
}

}  // namespace

void AskShortSlice() {
  SchedAttr attr;
  if (!AttrOfThisThread(&attr)) return;
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = kLoopSliceNs;
  syscall(SYS_sched_setattr, 0, &attr, 0);
}

int64_t ThreadSliceNs() {
  SchedAttr attr;
  if (!AttrOfThisThread(&attr)) return 0;
  return static_cast<int64_t>(attr.sched_runtime);
}

}  // namespace kanadamari

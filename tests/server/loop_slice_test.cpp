#include "server/loop_slice.h"
#include "server/loop_slice_for_testing.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace kanadamari {

namespace {

// A loop thread's short slice leaves the policy and the nice value it was started with (a server
// run under nice, or as a batch job, stays so). Each case runs on a thread of its own so that the
// test's thread is untouched.
TEST(LoopSliceTest, ShortSliceKeepsPolicyAndNiceValue) {
  struct Case {
    int policy;
    int nice;
  } cases[] = {{SCHED_OTHER, 5}, {SCHED_BATCH, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    std::thread([&c] {
      sched_param param{};
      ASSERT_EQ(sched_setscheduler(0, c.policy, &param), 0);
      id_t self = static_cast<id_t>(gettid());
      ASSERT_EQ(setpriority(PRIO_PROCESS, self, c.nice), 0);
      // Kernels without per-thread slices report none.
      bool slices = ThreadSliceNs() != 0;
      AskShortSlice();
      EXPECT_EQ(sched_getscheduler(0), c.policy);
      EXPECT_EQ(getpriority(PRIO_PROCESS, self), c.nice);
      if (slices) {
        EXPECT_EQ(ThreadSliceNs(), kLoopSliceNs);
      }
    }).join();
  }
}

}  // namespace

}  // namespace kanadamari

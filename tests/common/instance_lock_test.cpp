#include "common/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include "tests/support/temp_dir.h"

namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::string dir = temp.path();
};

// flock locks belong to the open file description, so a second open in this process stands in
// for a second instance.
TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstCloses) {
  std::string path = dir + "/app.lock";
  UniqueFd first;
  ASSERT_EQ(AcquireInstanceLock(path, &first), InstanceLockResult::kAcquired);
  EXPECT_TRUE(first.Valid());

  UniqueFd second;
  EXPECT_EQ(AcquireInstanceLock(path, &second), InstanceLockResult::kHeldElsewhere);
  EXPECT_FALSE(second.Valid());

  first.Reset();
  EXPECT_EQ(AcquireInstanceLock(path, &second), InstanceLockResult::kAcquired);

  struct stat status;
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, RefusesSymbolicLinksAndNonFiles) {
  std::string target = dir + "/app.lock";
  std::string link = dir + "/link.lock";
  std::string directory = dir + "/dir.lock";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
  for (const std::string& path : {link, directory}) {
    SCOPED_TRACE(path);
    UniqueFd held;
    EXPECT_EQ(AcquireInstanceLock(path, &held), InstanceLockResult::kFailed);
    EXPECT_FALSE(held.Valid());
  }
  EXPECT_NE(::access(target.c_str(), F_OK), 0) << "the link's destination must not be created";
}

TEST(InstanceLockPathTest, FollowsTheRuntimeDirectory) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string old = saved != nullptr ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(InstanceLockPath(), "/run/user/1000/kanadamari.lock");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(InstanceLockPath(), "/tmp/kanadamari-" + std::to_string(::getuid()) + ".lock");
  if (saved != nullptr) ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
}

}  // namespace

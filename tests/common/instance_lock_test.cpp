#include "common/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace kanadamari {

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

std::string Uid() {
  return std::to_string(::getuid());
}

mode_t ModeOf(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// The lock's place, in the order a user without $XDG_RUNTIME_DIR meets them: the runtime
// directory, /run/user/UID when it is the user's own, else a private directory of the user.
TEST_F(InstanceLockTest, LockLivesWhereNoOtherUserCanTakeItFirst) {
  UserDirs dirs;
  dirs.stateHome = dir + "/state";
  const std::string runUser = dir + "/run-user";
  const std::string ownLock = dirs.stateHome + "/kanadamari/kanadamari.lock";

  dirs.runtimeDir = "/run/user/1000";
  EXPECT_EQ(InstanceLockPath(dirs, runUser), "/run/user/1000/kanadamari.lock");
  dirs.runtimeDir.clear();

  // No /run/user/UID: the private directory is made, mode 0700.
  EXPECT_EQ(InstanceLockPath(dirs, runUser), ownLock);
  EXPECT_TRUE(S_ISDIR(ModeOf(dirs.stateHome + "/kanadamari")));
  EXPECT_EQ(ModeOf(dirs.stateHome + "/kanadamari") & 0777, 0700u);

  ASSERT_EQ(::mkdir(runUser.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((runUser + "/" + Uid()).c_str(), 0700), 0);
  EXPECT_EQ(InstanceLockPath(dirs, runUser), runUser + "/" + Uid() + "/kanadamari.lock");

  // A /run/user/UID that is a link is not the user's own directory.
  ASSERT_EQ(::rmdir((runUser + "/" + Uid()).c_str()), 0);
  ASSERT_EQ(::symlink(dir.c_str(), (runUser + "/" + Uid()).c_str()), 0);
  EXPECT_EQ(InstanceLockPath(dirs, runUser), ownLock);
}

TEST_F(InstanceLockTest, PrivateDirectoryIsRefusedWhenItIsNotTheUsersOwn) {
  UserDirs dirs;
  dirs.stateHome = dir + "/state";
  const std::string own = dirs.stateHome + "/kanadamari";
  const std::string noRunUser = dir + "/none";
  ASSERT_EQ(::mkdir(dirs.stateHome.c_str(), 0700), 0);

  // The user's own but open to others: narrowed to 0700.
  ASSERT_EQ(::mkdir(own.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
  EXPECT_EQ(InstanceLockPath(dirs, noRunUser), own + "/kanadamari.lock");
  EXPECT_EQ(ModeOf(own) & 0777, 0700u);
  ASSERT_EQ(::rmdir(own.c_str()), 0);

  // A link, even to a directory of the user's, could be turned to any place.
  ASSERT_EQ(::mkdir((dir + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), own.c_str()), 0);
  errno = 0;
  EXPECT_EQ(InstanceLockPath(dirs, noRunUser), "");
  EXPECT_EQ(errno, EPERM);
  ASSERT_EQ(::unlink(own.c_str()), 0);

  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  if (::geteuid() == 0) {  // only root can give a directory to another user
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(InstanceLockPath(dirs, noRunUser), "");
    EXPECT_EQ(errno, EPERM);
  }

  dirs.stateHome.clear();
  EXPECT_EQ(InstanceLockPath(dirs, noRunUser), "") << "no home: no private directory";
}

}  // namespace

}  // namespace kanadamari

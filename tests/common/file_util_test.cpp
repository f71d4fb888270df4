/*
 * Checks file times and atomic writes against a real file system. The write tests each work in
 * their own temporary directory, then look at contents, mode, link type and the number of entries,
 * since a leftover temporary file would show up only in that count.
 */
#include "common/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

int CountEntries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    n += name != "." && name != "..";
  }
  closedir(d);
  return n;
}

// `temp` must be declared before `dir`, which is initialised from its path.
class AtomicWriteTest : public ::testing::Test {
 protected:
  TempDir temp;
  std::string dir = temp.path();
};

TEST(ModifiedTime, CountsTicksFrom1601) {
  struct stat status {};
  status.st_mtim.tv_sec = 0;
  status.st_mtim.tv_nsec = 0;
  EXPECT_EQ(ModifiedTime(status), 116444736000000000ULL);
  status.st_mtim.tv_sec = 1;
  status.st_mtim.tv_nsec = 250;
  // One second is 10,000,000 ticks of 100 ns; 250 ns makes 2 ticks, the remainder being cut off.
  EXPECT_EQ(ModifiedTime(status), 116444736000000000ULL + 10000000ULL + 2);
}

TEST_F(AtomicWriteTest, CreatesAndReplacesKeepingPermissions) {
  std::string target = dir + "/file";
  ASSERT_TRUE(WriteFileAtomically(target, "one", 3));
  EXPECT_EQ(ReadWholeFile(target), "one");
  // 0640 differs from the usual modes of a new file, 0600 and 0644, so a replacement that didn't
  // carry the mode over would be noticed.
  chmod(target.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomically(target, "second", 6));
  EXPECT_EQ(ReadWholeFile(target), "second");
  struct stat status {};
  stat(target.c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
  EXPECT_EQ(CountEntries(dir), 1);  // no temporary file left behind
}

TEST_F(AtomicWriteTest, ReplacesTheDestinationOfALink) {
  std::string real = dir + "/real";
  std::string link = dir + "/link";
  ASSERT_TRUE(WriteFileAtomically(real, "old", 3));
  // The relative target "real" resolves against the link's own directory, not the working
  // directory.
  ASSERT_EQ(symlink("real", link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(link, "new", 3));
  struct stat status {};
  // lstat examines the link itself; stat would follow it and never report one.
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(ReadWholeFile(real), "new");
}

TEST_F(AtomicWriteTest, ReplacesALinkItselfWhenAsked) {
  std::string real = dir + "/real";
  std::string link = dir + "/link";
  ASSERT_TRUE(WriteFileAtomically(real, "old", 3));
  ASSERT_EQ(symlink("real", link.c_str()), 0);
  ASSERT_TRUE(WriteFileAtomically(link, "new", 3, LinkAtTarget::kReplace));
  struct stat status {};
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(ReadWholeFile(link), "new");
  // The old text shows that nothing was written through the link.
  EXPECT_EQ(ReadWholeFile(real), "old");
}

TEST_F(AtomicWriteTest, FailureLeavesNothing) {
  EXPECT_FALSE(WriteFileAtomically(dir + "/missing/file", "x", 1));
  EXPECT_EQ(CountEntries(dir), 0);
}

}  // namespace

}  // namespace kanadamari

/*
 * Tries a read-only file handle on real files, each test in a temporary directory of its own.
 * Opening takes regular files and reports a refusal through an invalid handle and errno. An open
 * handle then serves reads at given offsets and fresh status queries.
 */
#include "common/read_only_file.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

TEST(ReadOnlyFileTest, OnlyRegularFilesOpenAndErrnoSaysWhy) {
  TempDir dir;
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {dir.path() + "/missing", ENOENT},
      {dir.path(), EISDIR},
      {fifo, EINVAL},  // a FIFO without a writer: the open must not wait for one
      {"/dev/null", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared for each case, so that an errno left by the case before cannot pass for this one.
    errno = 0;
    FileStatus status;
    // A marker: any write to the status by a refused open would replace the 7.
    status.size = 7;
    ReadOnlyFile file = ReadOnlyFile::Open(c.path, &status);
    EXPECT_FALSE(file.Valid());
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(status.size, 7u) << "a refused file leaves the status alone";
  }
}

TEST(ReadOnlyFileTest, ReadsAtOffsetsUpToTheEndOfTheFile) {
  TempDir dir;
  std::string path = dir.Write("f", "0123456789");
  FileStatus atOpen;
  ReadOnlyFile file = ReadOnlyFile::Open(path, &atOpen);
  ASSERT_TRUE(file.Valid());
  EXPECT_EQ(atOpen.size, 10u);
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(buffer, 4, 3), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // 10 bytes less offset 7 leaves 3, though 16 were asked for.
  EXPECT_EQ(file.ReadAt(buffer, 16, 7), 3) << "short at the end of the file";
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.ReadAt(buffer, 4, 10), 0);
  EXPECT_EQ(file.ReadAt(buffer, 4, 1000), 0);
  // A handle that was never opened gives -1, which tells an error from the 0 at the end of a file.
  ReadOnlyFile closed;
  EXPECT_EQ(closed.ReadAt(buffer, 4, 0), -1);
}

TEST(ReadOnlyFileTest, StatFollowsTheFileAfterTheOpen) {
  TempDir dir;
  std::string path = dir.Write("f", "abc");
  struct timeval times[2] = {{86400, 0}, {86400, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  ReadOnlyFile file = ReadOnlyFile::Open(path);
  ASSERT_TRUE(file.Valid());
  FileStatus status;
  ASSERT_TRUE(file.Stat(&status));
  EXPECT_EQ(status.size, 3u);
  // modifiedTime counts ten millionths of a second and starts 11644473600 seconds before the Unix
  // epoch, so the 86400 set above is added to that before scaling.
  EXPECT_EQ(status.modifiedTime, (11644473600ULL + 86400) * 10000000ULL);
  // The handle sees six bytes only if the write goes into the same file; putting a new file in its
  // place would leave the handle on the old one.
  ASSERT_TRUE(WriteWholeFile(path, "abcdef"));
  ASSERT_TRUE(file.Stat(&status));
  EXPECT_EQ(status.size, 6u);
  EXPECT_NE(status.modifiedTime, (11644473600ULL + 86400) * 10000000ULL);
}

TEST(ReadOnlyFileTest, RefusingTheFinalLinkRefusesOnlyALink) {
  TempDir dir;
  std::string target = dir.Write("target", "abc");
  std::string link = dir.path() + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(ReadOnlyFile::Open(link).Valid());
  EXPECT_TRUE(ReadOnlyFile::Open(target, nullptr, FinalLink::kRefuse).Valid());
  errno = 0;
  EXPECT_FALSE(ReadOnlyFile::Open(link, nullptr, FinalLink::kRefuse).Valid());
  EXPECT_EQ(errno, ELOOP);
}

}  // namespace

}  // namespace kanadamari

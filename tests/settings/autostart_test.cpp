#include "settings/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

TEST(Autostart, TheEntryIsInTheConfigDirectoryAndRunsThisProgram) {
  UserDirs dirs;
  EXPECT_EQ(AutostartFilePath(dirs), "");
  dirs.configHome = "/home/u/.config";
  EXPECT_EQ(AutostartFilePath(dirs), "/home/u/.config/autostart/kanadamari.desktop");

  std::string plain = AutostartFileText("/usr/bin/kanadamari-tray", "");
  EXPECT_NE(plain.find("\nExec=\"/usr/bin/kanadamari-tray\"\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
  // A desktop entry's quoting: `"`, `$`, `` ` `` and `\` escaped inside the quotes, and every
  // backslash doubled once more by the file's string escaping.
  std::string odd = AutostartFileText("/opt/my tools/kanadamari-tray", "/home/u/a\"b$c\\d.ini");
  EXPECT_NE(odd.find("\nExec=\"/opt/my tools/kanadamari-tray\" --settings "
                     "\"/home/u/a\\\\\"b\\\\$c\\\\\\\\d.ini\"\n"),
            std::string::npos)
      << odd;
}

TEST(Autostart, IsWrittenAndRemoved) {
  TempDir dir;
  const std::string path = dir.path() + "/config/autostart/kanadamari.desktop";
  EXPECT_FALSE(AutostartEnabled(path));
  ASSERT_TRUE(SetAutostart(path, true, "x\n"));
  EXPECT_TRUE(AutostartEnabled(path));
  EXPECT_EQ(ReadWholeFile(path), "x\n");
  ASSERT_TRUE(SetAutostart(path, false, ""));
  EXPECT_FALSE(AutostartEnabled(path));
  EXPECT_TRUE(SetAutostart(path, false, "")) << "removing a missing entry";

  // A file where the directory should be: the write fails and says why.
  const std::string blocked = dir.Write("file", "") + "/autostart/kanadamari.desktop";
  errno = 0;
  EXPECT_FALSE(SetAutostart(blocked, true, "x\n"));
  EXPECT_NE(errno, 0);
  EXPECT_FALSE(SetAutostart("", true, "x\n"));
}

}  // namespace

}  // namespace kanadamari

// The tray program as a whole, in its own process under the offscreen platform.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "tests/support/wait.h"
#include "widget_test_support.h"

extern char** environ;

namespace kanadamari {

namespace {

// The bound on waiting for what the program does not announce (its listener coming up, its
// signal handler installed).
constexpr int kProgramWaitMs = 10000;

// Starts the runner with the settings file; -1 on failure.
pid_t StartProgram(const std::string& settings) {
  std::string env0 = "QT_QPA_PLATFORM=offscreen";
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Nor the session's bus, whose desktop portal would be asked for a shortcut.
    std::string entry(*e);
    if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
        entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) {
      env.push_back(*e);
    }
  }
  env.push_back(env0.data());
  env.push_back(nullptr);
  std::string program = KANADAMARI_TRAY_RUNNER;
  char* argv[] = {program.data(), const_cast<char*>(settings.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()) != 0) return -1;
  return pid;
}

// The exit status after the process ends by itself within ten seconds; -1 if it does not (it is
// then killed). The wait is on the process's descriptor, which becomes readable when it exits.
int WaitForExit(pid_t pid) {
  int status = 0;
  UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  pollfd exited{process.Get(), POLLIN, 0};
  if (process.Valid() && poll(&exited, 1, 10000) == 1 && waitpid(pid, &status, 0) == pid) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// True once the process has its SIGTERM handler (the SigCgt mask of /proc/PID/status).
bool CatchesSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

TEST(TrayProgram, SignalsStopTheServerAndEndTheProgramInOrder) {
  const int endSignals[] = {SIGTERM, SIGINT};
  for (int endSignal : endSignals) {
    TempDir dir;
    int port = FreeTcpPort();
    std::string dictionary = dir.Write("jisyo", DictionaryText({"a"}));
    std::string settingsText =
        "SKK-JISYO=" + dictionary + "\nSKK-PORT=" + std::to_string(port) + "\n";
    std::string settings = dir.Write("kanadamari.ini", settingsText);
    pid_t pid = StartProgram(settings);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(Eventually([&] { return AskServer(port, "1a ") == "1/a/\n"; }, kProgramWaitMs))
        << endSignal;
    kill(pid, endSignal);
    EXPECT_EQ(WaitForExit(pid), 0) << endSignal;
    EXPECT_EQ(AskServer(port, "2"), "") << endSignal;
    // Nothing changed, so the file is as it was.
    EXPECT_EQ(ReadWholeFile(settings), settingsText) << endSignal;
  }
}

// A reload signal makes the settings file's list, as it is now, the one served; the program
// goes on, and the file it holds is not rewritten at the end.
TEST(TrayProgram, HangupServesTheListTheSettingsFileHoldsNow) {
  TempDir dir;
  int port = FreeTcpPort();
  std::string first = dir.Write("first", DictionaryText({"a"}));
  std::string added = dir.Write("added", DictionaryText({"c"}));
  std::string portLine = "SKK-PORT=" + std::to_string(port) + "\n";
  std::string settings = dir.Write("kanadamari.ini", "SKK-JISYO=" + first + "\n" + portLine);
  pid_t pid = StartProgram(settings);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Eventually([&] { return AskServer(port, "1a ") == "1/a/\n"; }, kProgramWaitMs));
  ASSERT_TRUE(Eventually([&] { return CatchesSigterm(pid); }, kProgramWaitMs));
  EXPECT_EQ(AskServer(port, "1c "), "4\n");
  // Relative to the settings file's directory, as the user may write it.
  std::string edited = "SKK-JISYO=" + first + "\nSKK-JISYO=added\n" + portLine;
  WriteWholeFile(settings, edited);
  kill(pid, SIGHUP);
  EXPECT_TRUE(Eventually([&] { return AskServer(port, "1c ") == "1/c/\n"; }, kProgramWaitMs));
  EXPECT_EQ(AskServer(port, "1a "), "1/a/\n");
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);
  EXPECT_EQ(ReadWholeFile(settings), edited);
}

TEST(TrayProgram, ASignalWhileAStartUpMessageBoxIsOpenStillEndsIt) {
  TempDir dir;
  // A dictionary that does not open: start-up shows its warning and error boxes.
  std::string settings =
      dir.Write("kanadamari.ini", "SKK-JISYO=" + dir.path() +
                                      "/missing\nSKK-PORT=" + std::to_string(FreeTcpPort()) + "\n");
  pid_t pid = StartProgram(settings);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Eventually([&] { return CatchesSigterm(pid); }, kProgramWaitMs));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid), 0);
}

}  // namespace

}  // namespace kanadamari

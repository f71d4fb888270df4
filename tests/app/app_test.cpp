#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "common/unique_fd.h"
#include "common/version.h"
#include "settings/settings.h"
#include "tests/support/euc_text.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/version_reply.h"

namespace kanadamari {

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 15000;  // a bound on every wait, never a measurement
const char kServing[] = "kanadamari: serving on ";

std::string Dictionary(const std::string& nasiEntries) {
  return ";; -*- coding: utf-8 -*-\n;; okuri-ari entries.\nかk /書/\n;; okuri-nasi entries.\n" +
         nasiEntries;
}

// One loopback connection to the server, with bounded sends and receives.
class SkkClient {
 public:
  explicit SkkClient(uint16_t port) : fd_(ConnectLoopback(port)) {}
  bool Connected() const { return fd_.Valid(); }
  bool Send(const std::string& bytes) { return SendAll(fd_.Get(), bytes); }
  // Reads until `size` bytes or a newline have arrived, the peer closes, or a receive times out.
  std::string Receive(std::size_t size = 65536) {
    std::string reply;
    char buffer[4096];
    while (reply.size() < size && (reply.empty() || reply.back() != '\n')) {
      ssize_t n = ::recv(fd_.Get(), buffer, std::min(sizeof buffer, size - reply.size()), 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
  }
  std::string Ask(const std::string& request, std::size_t size = 65536) {
    return Send(request) ? Receive(size) : "(send failed)";
  }

 private:
  UniqueFd fd_;
};

// Whether the version request is answered at the numeric `address`: a bounded connect, send and
// receive.
bool Answers(const std::string& address, uint16_t port) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    return false;
  }
  UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval timeout{5, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  bool connected = ::connect(fd.Get(), found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  char reply[4];
  return connected && ::send(fd.Get(), "2", 1, MSG_NOSIGNAL) == 1 &&
         ::recv(fd.Get(), reply, sizeof reply, MSG_WAITALL) == sizeof reply;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings = dir + "/kanadamari.ini";
    dictA = dir + "/a.jisyo";
    dictB = dir + "/b.jisyo";
    WriteWholeFile(dictA, Dictionary("かな /仮名/\n"));
    WriteWholeFile(dictB, Dictionary("かな /カナ/\nみかん /蜜柑/\n"));
    port = FreeTcpPort();
    ASSERT_NE(port, 0);
  }

  std::string PortLine() const { return "SKK-PORT=" + std::to_string(port) + "\n"; }

  // Starts the program headless with its lock in this test's own runtime directory.
  bool Start(ChildProcess* child, std::vector<std::string> arguments = {}) {
    std::vector<std::string> argv = {KANADAMARI_BINARY, "--headless", "--settings", settings};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return child->Start(argv, {"DISPLAY", "WAYLAND_DISPLAY"}, {"XDG_RUNTIME_DIR=" + dir});
  }
  // Starts it and waits until it serves.
  void StartServing(ChildProcess* child) {
    ASSERT_TRUE(Start(child));
    ASSERT_TRUE(child->WaitForOutput(kServing, kWaitMs)) << child->Output();
  }

  TempDir temp;
  std::string dir = temp.path();
  std::string settings, dictA, dictB;
  uint16_t port = 0;
};

TEST_F(AppTest, AnswersFromEveryDictionaryInListOrder) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\nSKK-JISYO=" + dictB + "\n" + PortLine());
  ChildProcess child;
  StartServing(&child);
  EXPECT_NE(child.Output().find("2 of 2 dictionaries"), std::string::npos) << child.Output();
  // Each dictionary's line says the encoding it is read in.
  EXPECT_TRUE(child.WaitForOutput("dictionary " + dictB + ": utf-8", kWaitMs)) << child.Output();

  SkkClient client(port);
  ASSERT_TRUE(client.Connected());
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {"1かな ", "1/仮名/カナ/\n"},
      {"1みかん ", "1/蜜柑/\n"},
      {"1かk ", "1/書/\n"},  // both hold it: it comes once
      {"1ない ", "4\n"},
      {"2", kExpectedVersionReply},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(client.Ask(c.request, c.reply.size()), c.reply) << c.request;
  }
  EXPECT_TRUE(child.Signal(SIGTERM));
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
}

// An EUC dictionary beside a UTF-8 one: a fresh connection's ASCII reading is answered in EUC,
// or in UTF-8 when the settings say SKK-CLIENT-ENCODING=utf-8; kana readings in either encoding
// are answered in theirs.
TEST_F(AppTest, ConnectionsStartInTheConfiguredEncoding) {
  std::string emoji = dir + "/SKK-JISYO.emoji";
  std::string euc = dir + "/SKK-JISYO.L";
  WriteWholeFile(emoji, Dictionary("demon /😈/\nかな /🔤/\n"));
  WriteWholeFile(euc, EucJis2004(";; okuri-ari entries.\n;; okuri-nasi entries.\n"
                                 "demon /デーモン/\nかな /仮名/\n"));
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "SKK-CLIENT-ENCODING=utf-8" : "no encoding line");
    WriteWholeFile(settings, "SKK-JISYO=" + emoji + "\nSKK-JISYO=" + euc + "\n" + PortLine() +
                                 (utf8 ? "SKK-CLIENT-ENCODING=utf-8\n" : ""));
    ChildProcess child;
    StartServing(&child);
    std::string demon = utf8 ? "1/😈/デーモン/\n" : EucJis2004("1/デーモン/\n");
    SkkClient fresh(port);
    EXPECT_EQ(fresh.Ask("1demon ", demon.size()), demon);
    SkkClient eucClient(port);
    EXPECT_EQ(eucClient.Ask(EucJis2004("1かな ")), EucJis2004("1/仮名/\n"));
    SkkClient utf8Client(port);
    EXPECT_EQ(utf8Client.Ask("1かな "), "1/🔤/仮名/\n");
    EXPECT_TRUE(child.Signal(SIGTERM));
    EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
  }
}

// An unchanged list and port leave the file as it was: same bytes, same inode, other lines kept.
TEST_F(AppTest, StopSignalsExitZeroAndLeaveUnchangedSettingsAlone) {
  std::string text = "; mine\r\nSKK-JISYO=" + dictA + "\r\nSKK-JISYO=" + dir + "/gone\r\n" +
                     PortLine() + "NOTE=kept\n";
  WriteWholeFile(settings, text);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    struct stat before;
    ASSERT_EQ(::stat(settings.c_str(), &before), 0);
    ChildProcess child;
    StartServing(&child);
    EXPECT_TRUE(child.Signal(signal));
    EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
    struct stat after;
    ASSERT_EQ(::stat(settings.c_str(), &after), 0);
    EXPECT_EQ(ReadWholeFile(settings), text);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(SkkClient(port).Connected(), false) << "the listener outlived the program";
  }
}

// Whether the process `pid` has `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

// A large dictionary listed many times, scanned at every opening (a directory holds its index
// path), keeps the program opening for a long time: a stop then is not held up by it.
TEST_F(AppTest, StopSignalDuringTheStartUpScanEndsAtOnce) {
  std::string entries;
  for (int i = 0; i < 400000; ++i) entries += "r" + std::to_string(i) + " /candidate text/\n";
  std::string big = dir + "/big.jisyo";
  WriteWholeFile(big, Dictionary(entries));
  ASSERT_EQ(::mkdir((big + ".index").c_str(), 0700), 0);
  std::string list;
  for (int i = 0; i < 50; ++i) list += "SKK-JISYO=" + big + "\n";
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    WriteWholeFile(settings, list + PortLine());
    ChildProcess child;
    ASSERT_TRUE(Start(&child));
    for (int i = 0; i < kWaitMs && !HasOpen(child.Pid(), big); ++i) ::usleep(1000);
    ASSERT_TRUE(HasOpen(child.Pid(), big)) << child.Output();
    EXPECT_TRUE(child.Signal(signal));
    EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
    EXPECT_EQ(child.Output().find(kServing), std::string::npos) << child.Output();
    EXPECT_NE(child.Output().find("kanadamari: stopped while starting"), std::string::npos)
        << child.Output();
  }
}

// A list longer than the descriptors allow: the last dictionaries fail, then the server's start,
// and the program names that cause (not threads, memory or another program on the port).
TEST_F(AppTest, TooManyDictionariesForTheDescriptorLimitSayWhatToChange) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime probes memory through a pipe, so with no descriptor left it takes
  // every virtual call's type check for a fault.
  GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
#endif
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
  std::string list;
  for (int i = 0; i < 100; ++i) list += "SKK-JISYO=" + dictA + "\n";
  WriteWholeFile(settings, list + PortLine());
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--nofile=64", KANADAMARI_BINARY,
                                   "--headless",       "--settings",  settings};
  ChildProcess child;
  ASSERT_TRUE(child.Start(argv, {"DISPLAY", "WAYLAND_DISPLAY"}, {"XDG_RUNTIME_DIR=" + dir}));
  EXPECT_EQ(child.WaitForExit(kWaitMs), 1) << child.Output();
  const std::string& output = child.Output();
  EXPECT_NE(output.find("kanadamari: too many open files: 64 of the 64 descriptors"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("raise the limit (ulimit -n, or LimitNOFILE= in its systemd unit), or "
                        "list fewer dictionaries in " +
                        settings),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("thread and memory"), std::string::npos) << output;
  EXPECT_EQ(output.find("another program"), std::string::npos) << output;
  EXPECT_EQ(output.find(kServing), std::string::npos) << output;
}

TEST_F(AppTest, SecondInstanceSaysSoAndExitsFiveWhileTheFirstKeepsServing) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\n" + PortLine());
  ChildProcess first;
  StartServing(&first);

  // A service manager must not take the second one for a clean stop, nor restart it.
  ChildProcess second;
  ASSERT_TRUE(Start(&second));
  EXPECT_EQ(second.WaitForExit(kWaitMs), 5);
  EXPECT_EQ(second.Output(), "kanadamari: another instance is running\n");

  SkkClient client(port);
  EXPECT_EQ(client.Ask("1かな ", 10), "1/仮名/\n");
  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitForExit(kWaitMs), 0) << first.Output();
}

// Started by socket activation (systemd-socket-activate hands over the sockets it listens on, as
// kanadamari.socket does), the program serves on those sockets, whatever the settings' port.
TEST_F(AppTest, SocketActivationServesOnTheHandedOverSockets) {
  const char* activate = "/usr/bin/systemd-socket-activate";
  if (::access(activate, X_OK) != 0) GTEST_SKIP() << activate << " is missing (package systemd)";
  uint16_t settingsPort = FreeTcpPort();
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\nSKK-PORT=" + std::to_string(settingsPort) +
                               "\nSKK-LISTEN=loopback\n");
  std::vector<std::string> argv = {activate, "--listen=127.0.0.1:" + std::to_string(port)};
  std::string where = "127.0.0.1";
  if (HasIpv6Loopback()) {
    argv.push_back("--listen=[::1]:" + std::to_string(port));
    where += " and ::1";
  }
  for (const char* argument : {KANADAMARI_BINARY, "--headless", "--settings"}) {
    argv.push_back(argument);
  }
  argv.push_back(settings);
  ChildProcess child;
  ASSERT_TRUE(child.Start(argv, {"DISPLAY", "WAYLAND_DISPLAY"}, {"XDG_RUNTIME_DIR=" + dir}));
  // It starts the program at the first connection, which then waits in the socket's queue.
  ASSERT_TRUE(child.WaitForOutput("Listening on", kWaitMs, HasIpv6Loopback() ? 2 : 1))
      << child.Output();
  SkkClient client(port);
  EXPECT_EQ(client.Ask("1かな ", 10), "1/仮名/\n");
  ASSERT_TRUE(child.WaitForOutput(kServing, kWaitMs)) << child.Output();
  EXPECT_NE(child.Output().find("serving on " + where + ", port " + std::to_string(port) + " "),
            std::string::npos)
      << child.Output();
  EXPECT_FALSE(SkkClient(settingsPort).Connected()) << "the settings' port was opened as well";
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
}

// Handed-over descriptors that are not listening sockets are refused with the settings status.
TEST_F(AppTest, SocketActivationRefusesWhatIsNotAListeningSocket) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\n" + PortLine());
  const std::string command =
      "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\" --headless --settings \"$1\" 3</dev/null";
  ChildProcess child;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", command, KANADAMARI_BINARY, settings},
                          {"DISPLAY", "WAYLAND_DISPLAY"}, {"XDG_RUNTIME_DIR=" + dir}));
  EXPECT_EQ(child.WaitForExit(kWaitMs), 3) << child.Output();
  EXPECT_NE(child.Output().find("descriptor 3 cannot be served"), std::string::npos)
      << child.Output();
}

TEST_F(AppTest, StopByteEndsTheProgramWithZero) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\n" + PortLine());
  ChildProcess child;
  StartServing(&child);
  SkkClient client(port);
  ASSERT_TRUE(client.Send("K"));
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
}

// Each failure that starting again cannot cure has its own status, for RestartPreventExitStatus=.
TEST_F(AppTest, StartupFailuresExitWithTheirOwnStatusAndSayWhatToFix) {
  UniqueFd taken = ListenTcp(INADDR_ANY, port, 5);
  ASSERT_TRUE(taken.Valid());
  std::string missing = dir + "/missing.jisyo";
  struct Case {
    const char* name;
    std::string settingsText;  // empty: no settings file
    int status;
    std::vector<std::string> expected;
  } cases[] = {
      {"no settings file", "", 3, {settings, "No such file", "SKK-JISYO=", "--settings"}},
      {"no SKK-JISYO line", "SKK-PORT=1178\n", 3, {settings, "no SKK-JISYO line"}},
      {"port too large", "SKK-JISYO=" + dictA + "\nSKK-PORT=65536\n", 3, {settings, "1 to 65535"}},
      {"port without digits",
       "SKK-JISYO=" + dictA + "\nSKK-PORT=abc\n",
       3,
       {settings, "SKK-PORT=1178"}},
      {"empty port", "SKK-JISYO=" + dictA + "\nSKK-PORT=\n", 3, {settings, "SKK-PORT=1178"}},
      {"port 0", "SKK-JISYO=" + dictA + "\nSKK-PORT=0\n", 3, {settings, "SKK-PORT=1178"}},
      {"negative port", "SKK-JISYO=" + dictA + "\nSKK-PORT=-5\n", 3, {settings, "1 to 65535"}},
      {"no SKK-PORT line",
       "SKK-JISYO=" + dictA + "\n",
       3,
       {"error port number \"\": " + std::string(kPortRuleText), settings, "no SKK-PORT line"}},
      {"no dictionary opens", "SKK-JISYO=" + missing + "\n" + PortLine(), 4, {missing, settings}},
      {"port taken",
       "SKK-JISYO=" + dictA + "\n" + PortLine(),
       6,
       {"cannot listen on port " + std::to_string(port), "SKK-PORT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings);
    if (!c.settingsText.empty()) WriteWholeFile(settings, c.settingsText);
    ChildProcess child;
    ASSERT_TRUE(Start(&child));
    EXPECT_EQ(child.WaitForExit(kWaitMs), c.status) << child.Output();
    for (const std::string& text : c.expected) {
      EXPECT_NE(child.Output().find(text), std::string::npos) << text << " in\n" << child.Output();
    }
    EXPECT_EQ(child.Output().find(kServing), std::string::npos);
  }
}

// A settings file with a 3 GB line (a sparse file, so the test costs no disk) under an
// address-space limit: refused with a message and the settings status, not ended by an uncaught
// exception.
TEST_F(AppTest, HugeSettingsLineIsRefusedUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtime reserves more address space than the limit allows";
#endif
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit (util-linux) is missing";
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\n" + PortLine() + "SKK-JISYO=");
  ASSERT_EQ(::truncate(settings.c_str(), off_t{3} << 30), 0);
  std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=1073741824", KANADAMARI_BINARY,
                                   "--headless",       "--settings",      settings};
  ChildProcess child;
  ASSERT_TRUE(child.Start(argv, {"DISPLAY", "WAYLAND_DISPLAY"}, {"XDG_RUNTIME_DIR=" + dir}));
  EXPECT_EQ(child.WaitForExit(kWaitMs), 3) << child.Output();
  EXPECT_NE(child.Output().find("line 3 of the settings file " + settings), std::string::npos)
      << child.Output();
  EXPECT_EQ(child.Output().find(kServing), std::string::npos);
}

// Without --settings and without a file beside the executable, the user's own settings file is
// used; a copy of the program stands for an installed one.
class DefaultSettingsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    binary = dir + "/bin/kanadamari";
    fs::create_directories(dir + "/bin");
    fs::copy_file(KANADAMARI_BINARY, binary);
  }
  bool StartInstalled(ChildProcess* child) {
    return child->Start({binary, "--headless"}, {"DISPLAY", "WAYLAND_DISPLAY"},
                        {"XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir + "/config",
                         "XDG_CACHE_HOME=" + dir + "/cache"});
  }
  std::string binary;
  std::string userSettings = dir + "/config/kanadamari/kanadamari.ini";
};

TEST_F(DefaultSettingsTest, UsersOwnFileUnlessOneIsBesideTheExecutable) {
  fs::create_directories(dir + "/config/kanadamari");
  for (const std::string& file : {userSettings, binary + ".ini"}) {
    SCOPED_TRACE(file);
    WriteWholeFile(file, "SKK-JISYO=" + dictA + "\n" + PortLine());
    ChildProcess child;
    ASSERT_TRUE(StartInstalled(&child));
    ASSERT_TRUE(child.WaitForOutput(kServing, kWaitMs)) << child.Output();
    ASSERT_TRUE(child.WaitForOutput(file + "\n", kWaitMs)) << child.Output();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
  }
}

// The first run writes the user's file with Debian's dictionary and says so; the dictionary's
// index goes to the user's cache, never under /usr.
TEST_F(DefaultSettingsTest, FirstRunWritesTheUsersFileWithTheDefaultDictionary) {
  const std::string dictionary = "/usr/share/skk/SKK-JISYO.L";
  if (!fs::exists(dictionary)) GTEST_SKIP() << dictionary << " is not installed";
  ChildProcess child;
  ASSERT_TRUE(StartInstalled(&child));
  ASSERT_TRUE(child.WaitForOutput("wrote the settings file " + userSettings, kWaitMs))
      << child.Output();
  EXPECT_EQ(ReadWholeFile(userSettings),
            "SKK-JISYO=" + dictionary + "\nSKK-PORT=1178\nSKK-LISTEN=loopback\n");
  // Port 1178 may be taken by another server on this machine: then the start fails, and says so.
  ASSERT_TRUE(child.WaitForOutput(kServing, kWaitMs) ||
              child.Output().find("cannot listen on port 1178") != std::string::npos)
      << child.Output();
  child.Signal(SIGTERM);
  child.WaitForExit(kWaitMs);
  std::vector<std::string> cached;
  for (const auto& entry : fs::directory_iterator(dir + "/cache/kanadamari")) {
    cached.push_back(entry.path().filename());
  }
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0].rfind("SKK-JISYO.L-", 0), 0u) << cached[0];
}

// SKK-LISTEN=loopback: the machine's own clients are answered at 127.0.0.1 and ::1, and an
// address that only a listener on every address takes (127.0.0.2, still loopback traffic) is not.
// The start line says which.
TEST_F(AppTest, ListenLoopbackServesTheLoopbackAddressesOnly) {
  for (bool loopbackOnly : {false, true}) {
    SCOPED_TRACE(loopbackOnly ? "SKK-LISTEN=loopback" : "every address");
    WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\n" + PortLine() +
                                 (loopbackOnly ? "SKK-LISTEN=loopback\n" : ""));
    ChildProcess child;
    StartServing(&child);
    const std::string where = !loopbackOnly       ? "every address"
                              : HasIpv6Loopback() ? "127.0.0.1 and ::1"
                                                  : "127.0.0.1";
    EXPECT_NE(child.Output().find("serving on " + where + ", port " + std::to_string(port) + " "),
              std::string::npos)
        << child.Output();
    EXPECT_TRUE(Answers("127.0.0.1", port));
    if (HasIpv6Loopback()) {
      EXPECT_TRUE(Answers("::1", port));
    }
    EXPECT_EQ(Answers("127.0.0.2", port), !loopbackOnly);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
  }
}

TEST_F(AppTest, HangupReloadsAnEditedDictionary) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\nSKK-JISYO=" + dictB + "\n" + PortLine());
  ChildProcess child;
  StartServing(&child);
  SkkClient client(port);
  EXPECT_EQ(client.Ask("1ねこ ", 2), "4\n");

  WriteWholeFile(dictA, Dictionary("かな /仮名/\nねこ /猫/\n"));
  // A last-write time of its own, so the index of the old contents is stale however fast the
  // edit followed the first opening.
  struct stat status;
  ASSERT_EQ(::stat(dictA.c_str(), &status), 0);
  timespec times[2] = {status.st_atim, status.st_mtim};
  times[1].tv_sec += 10;
  ASSERT_EQ(::utimensat(AT_FDCWD, dictA.c_str(), times, 0), 0);

  EXPECT_TRUE(child.Signal(SIGHUP));
  ASSERT_TRUE(child.WaitForOutput("reloaded", kWaitMs)) << child.Output();
  EXPECT_EQ(client.Ask("1ねこ ", 9), "1/猫/\n");
  EXPECT_EQ(client.Ask("1かな ", 17), "1/仮名/カナ/\n");

  // A reload that opens nothing keeps the old list.
  fs::remove(dictA);
  fs::remove(dictB);
  EXPECT_TRUE(child.Signal(SIGHUP));
  ASSERT_TRUE(child.WaitForOutput("still serving", kWaitMs)) << child.Output();
  EXPECT_EQ(client.Ask("1ねこ ", 9), "1/猫/\n");

  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
}

// SIGHUP reads the settings file's list again: a dictionary added there (here by a path relative
// to the file's directory) is served, one removed is not, the unchanged one stays open, and the
// file that holds the list is not rewritten at the end.
TEST_F(AppTest, HangupServesTheListTheSettingsFileHoldsNow) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\n" + PortLine());
  ChildProcess child;
  StartServing(&child);
  SkkClient client(port);
  EXPECT_EQ(client.Ask("1みかん ", 2), "4\n");
  const std::string edited = "; edited\nSKK-JISYO=b.jisyo\n" + PortLine();
  WriteWholeFile(settings, edited);
  EXPECT_TRUE(child.Signal(SIGHUP));
  ASSERT_TRUE(child.WaitForOutput("reloaded the dictionaries: 1 of 1 open", kWaitMs))
      << child.Output();
  EXPECT_NE(child.Output().find("reload: opened " + dictB), std::string::npos) << child.Output();
  EXPECT_NE(child.Output().find("reload: no longer serving " + dictA), std::string::npos)
      << child.Output();
  EXPECT_EQ(client.Ask("1みかん ", 10), "1/蜜柑/\n");
  EXPECT_EQ(client.Ask("1かな ", 10), "1/カナ/\n");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
  EXPECT_EQ(ReadWholeFile(settings), edited);
}

// A dictionary that cannot be opened is named once, with the reason in plain words.
TEST_F(AppTest, AMissingDictionaryIsOneLineWithItsReason) {
  const std::string missing = dir + "/missing.jisyo";
  WriteWholeFile(settings, "SKK-JISYO=" + missing + "\nSKK-JISYO=" + dictA + "\n" + PortLine());
  ChildProcess child;
  StartServing(&child);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
  const std::string& output = child.Output();
  const std::string line = "kanadamari: " + missing + ": no such file; not served\n";
  std::size_t at = output.find(line);
  EXPECT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "reported twice:\n" << output;
  EXPECT_EQ(output.find("File not exist"), std::string::npos) << output;
  EXPECT_EQ(output.find("SKK の辞書"), std::string::npos) << output;
  EXPECT_NE(output.find("with 1 of 2 dictionaries"), std::string::npos) << output;
}

// Mid-upgrade a dictionary is briefly something else; a reload then keeps serving it from its
// open file and names it with the true reason, while the others are reloaded.
TEST_F(AppTest, HangupWhileADictionaryIsADirectoryKeepsItsReplies) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\nSKK-JISYO=" + dictB + "\n" + PortLine());
  ChildProcess child;
  StartServing(&child);
  SkkClient client(port);
  EXPECT_EQ(client.Ask("1かな ", 17), "1/仮名/カナ/\n");
  ASSERT_EQ(::rename(dictA.c_str(), (dictA + ".old").c_str()), 0);
  ASSERT_EQ(::mkdir(dictA.c_str(), 0700), 0);

  EXPECT_TRUE(child.Signal(SIGHUP));
  ASSERT_TRUE(child.WaitForOutput("reloaded", kWaitMs)) << child.Output();
  EXPECT_NE(child.Output().find(
                dictA + ": a directory, not a dictionary; still serving the version opened before"),
            std::string::npos)
      << child.Output();
  EXPECT_EQ(client.Ask("1かな ", 17), "1/仮名/カナ/\n");
  EXPECT_EQ(client.Ask("1みかん ", 10), "1/蜜柑/\n");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
}

// A package upgrade renames a new file over the dictionary: it is served anew without a signal,
// and the program says so.
TEST_F(AppTest, DictionaryRenamedOverIsServedAnewWithoutASignal) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\n" + PortLine());
  ChildProcess child;
  StartServing(&child);
  SkkClient client(port);
  EXPECT_EQ(client.Ask("1ねこ ", 2), "4\n");
  WriteWholeFile(dictA + ".dpkg-new", Dictionary("かな /仮名/\nねこ /猫/\n"));
  ASSERT_EQ(::rename((dictA + ".dpkg-new").c_str(), dictA.c_str()), 0);
  ASSERT_TRUE(child.WaitForOutput("dictionary changed: reopened " + dictA, kWaitMs))
      << child.Output();
  EXPECT_EQ(client.Ask("1ねこ ", 7), "1/猫/\n");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
}

// Reloads swap the list under a server of four loops while eight clients ask as fast as they
// can: every reply stays byte-exact, before, during and after each swap.
TEST_F(AppTest, HangupUnderLoadOnEveryLoopKeepsEveryReplyExact) {
  WriteWholeFile(settings, "SKK-JISYO=" + dictA + "\nSKK-JISYO=" + dictB + "\n" + PortLine());
  ChildProcess child;
  ASSERT_TRUE(Start(&child, {"--threads", "4"}));
  ASSERT_TRUE(child.WaitForOutput(kServing, kWaitMs)) << child.Output();
  const std::vector<std::pair<std::string, std::string>> asked = {
      {"1かな ", "1/仮名/カナ/\n"}, {"1みかん ", "1/蜜柑/\n"}, {"1ねこ ", "4\n"}};
  constexpr int kClients = 8;
  constexpr int kReloads = 10;
  std::atomic<bool> done{false};
  std::vector<std::atomic<long>> answered(kClients);
  std::vector<std::atomic<long>> wrong(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      SkkClient client(port);
      for (long n = 0; !done.load() && n < 200000; ++n) {
        const auto& [request, reply] = asked[n % asked.size()];
        if (client.Ask(request, reply.size()) != reply) {
          ++wrong[c];
          return;
        }
        ++answered[c];
      }
    });
  }
  // Every client answered more than `least` times, or one gave up.
  auto allAnsweredBeyond = [&](const std::vector<long>& least) {
    for (int i = 0; i < 5000; ++i) {
      bool all = true;
      for (int c = 0; c < kClients; ++c) {
        if (wrong[c] != 0) return false;
        all = all && answered[c].load() > least[c];
      }
      if (all) return true;
      usleep(1000);
    }
    return false;
  };
  std::vector<long> before(kClients, 0);
  EXPECT_TRUE(allAnsweredBeyond(before));
  for (int reload = 1; reload <= kReloads; ++reload) {
    for (int c = 0; c < kClients; ++c) before[c] = answered[c].load();
    ASSERT_TRUE(child.Signal(SIGHUP));
    ASSERT_TRUE(child.WaitForOutput("reloaded the dictionaries", kWaitMs, reload))
        << child.Output();
    EXPECT_TRUE(allAnsweredBeyond(before)) << "reload " << reload;
  }
  done.store(true);
  for (std::thread& client : clients) client.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(wrong[c].load(), 0) << "client " << c;
  child.Signal(SIGTERM);
  EXPECT_EQ(child.WaitForExit(kWaitMs), 0) << child.Output();
}

TEST_F(AppTest, VersionAndHelpPrintAndBadOptionsExitTwo) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // a part of it
  } cases[] = {
      {{"--version"}, 0, "(kanadamari multi-dict ver) " KANADAMARI_VERSION "\n"},
      {{"--help"}, 0, "--settings FILE"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--settings"}, 2, "--settings needs"},
      {{"--threads"}, 2, "--threads needs"},
      {{"--threads", "0"}, 2, "--threads needs"},
      {{"--threads=x"}, 2, "--threads needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> argv = {KANADAMARI_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildProcess child;
    ASSERT_TRUE(child.Start(argv, {}, {"XDG_RUNTIME_DIR=" + dir}));
    EXPECT_EQ(child.WaitForExit(kWaitMs), c.status);
    EXPECT_NE(child.Output().find(c.output), std::string::npos) << child.Output();
  }
}

}  // namespace

}  // namespace kanadamari

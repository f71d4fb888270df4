/*
 * Checks how the settings file is read, judged, saved and reloaded, using real files in a
 * temporary directory. Settings remembers what was read from the file, DictionaryStore holds the
 * current list, and the fixture keeps the port as the text of a field, which is how Save takes it.
 * A typical test writes a file, loads it, changes the list or the port, saves, and compares the
 * result byte for byte. The tests outside the fixture cover the line reader, the choice of the
 * settings path and the file written on a first run.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/log.h"
#include "dict/dictionary_store.h"
#include "settings/message_box.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

namespace fs = std::filesystem;

// Bare names in a set, because directory_iterator promises no order.
std::set<std::string> FileNamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Both section headings and one entry, which is enough for the tests that need a dictionary to
// open.
const char kDictionary[] = ";; okuri-ari entries.\n;; okuri-nasi entries.\nかな /仮名/\n";

// Each test starts with a directory of its own that holds two dictionaries that open, and no
// settings file yet. Load writes a text and reads it; LoadFile reads whatever is there. boxes and
// diagnostics hold what was reported since they were last cleared, which ResetState does too.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settingsPath = dir + "/kanadamari.ini";
    dictA = dir + "/a.jisyo";
    dictB = dir + "/b.jisyo";
    WriteWholeFile(dictA, kDictionary);
    WriteWholeFile(dictB, kDictionary);
    // Has to follow the assignment of settingsPath, because the new Settings object is given that
    // path here.
    ResetState();
    SetMessageBoxHandler(
        [this](void*, const std::string& text, const std::string&) { boxes.push_back(text); });
    SetDiagnosticSink([this](const std::string& m, long) { diagnostics.push_back(m); });
  }
  void TearDown() override {
    // The callbacks point into this fixture, so they must be gone before it is destroyed.
    SetMessageBoxHandler(nullptr);
    SetDiagnosticSink(nullptr);
  }
  // Drops all state in memory and leaves the files alone. Followed by LoadFile it acts like a new
  // start of the program on the same file. The reports are cleared last, so nothing said while the
  // objects are replaced is counted.
  void ResetState() {
    settings = std::make_unique<Settings>(settingsPath);
    store = std::make_unique<DictionaryStore>();
    loaded = SettingsLoad();
    portField.clear();
    boxes.clear();
    diagnostics.clear();
  }
  // Loads the settings file as it is.
  const SettingsLoad& LoadFile() {
    loaded = settings->Load(nullptr, store.get());
    // Kept apart from loaded because a test passes it back to Save as the field's text, as in the
    // unchanged exit.
    portField = loaded.portField;
    return loaded;
  }
  // Writes `text` as the settings file and loads it into a fresh state.
  const SettingsLoad& Load(const std::string& text) {
    // The reset comes before the load, so the reports of an earlier table row are gone and those
    // of this load remain for the checks.
    ResetState();
    WriteWholeFile(settingsPath, text);
    return LoadFile();
  }
  // The paths as they are written in the settings file; the resolved ones are in the path of each
  // snapshot entry.
  std::vector<std::string> CurrentPaths() const { return store->Texts(); }

  std::set<std::string> FileNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }
  // What a test that loaded only dictionary a leaves in its directory.
  const std::set<std::string> kExpectedFiles = {"a.jisyo", "a.jisyo.index", "b.jisyo",
                                                "kanadamari.ini"};

  // Must stay declared before dir, which is initialised from it: members are initialised in the
  // order of their declaration.
  TempDir temp;
  std::string dir = temp.path();
  std::string settingsPath, dictA, dictB;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<DictionaryStore> store;
  SettingsLoad loaded;  // what the last LoadFile read
  std::string portField;
  std::vector<std::string> boxes, diagnostics;
};

// How lines become list entries and the port field; dictionaries are missing, so only the
// parsing is looked at here.
TEST_F(SettingsTest, LinesAreParsedIntoListAndPortField) {
  // Over 5000 bytes, yet far below the line limit of 65536, so it must come back uncut.
  std::string longPath = "/" + std::string(5000, 'x');
  // The part before "=" need only begin with the key, so "SKK-PORTS=99" sets the port text to 99.
  // The value is everything after the first "=". A path keeps its leading space, as in " /a b",
  // while the port text loses it. A bare "SKK-JISYO" without "=" adds an empty path.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
    std::string port;
  } cases[] = {
      {"plain", "SKK-JISYO=/a\nSKK-JISYO=/b\nSKK-PORT=1178\n", {"/a", "/b"}, "1178"},
      {"crlf", "SKK-JISYO=/a\r\nSKK-JISYO=/b\r\nSKK-PORT=1178\r\n", {"/a", "/b"}, "1178"},
      {"every trailing cr and lf", "SKK-JISYO=/a\r\r\n\nSKK-PORT=1178\r\r", {"/a"}, "1178"},
      {"no final newline", "SKK-PORT=1178\nSKK-JISYO=/a", {"/a"}, "1178"},
      {"spaces before =", "SKK-JISYO  = /a b\nSKK-PORT   =  1178\n", {" /a b"}, "1178"},
      {"anything after the key", "SKK-JISYO.L=/a\nSKK-PORTS=99\n", {"/a"}, "99"},
      {"refused values shown as written", "SKK-JISYO=/a\nSKK-PORT=70000\n", {"/a"}, "70000"},
      {"value holds =", "SKK-JISYO==/a=b\n", {"=/a=b"}, ""},
      {"empty value", "SKK-JISYO=\nSKK-JISYO\n", {"", ""}, ""},
      {"long line read whole", "SKK-JISYO=" + longPath + "\nSKK-PORT=1\n", {longPath}, "1"},
      {"no digits", "SKK-JISYO=/a\nSKK-PORT=abc\n", {"/a"}, "abc"},
      {"digits then text", "SKK-JISYO=/a\nSKK-PORT=+1178x\n", {"/a"}, "+1178x"},
      {"negative", "SKK-JISYO=/a\nSKK-PORT=-1\n", {"/a"}, "-1"},
      {"later port wins", "SKK-PORT=1\nSKK-JISYO=/a\nSKK-PORT=2\n", {"/a"}, "2"},
      {"other lines ignored", "#x\nskk-jisyo=/lower\n SKK-JISYO=/x\n\nSKK-JISYO=/a\n", {"/a"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row fails to load, over the port or because none of its paths opens; the list and the
    // port text have to be filled in all the same.
    EXPECT_FALSE(Load(c.text).Ok());
    EXPECT_EQ(CurrentPaths(), c.paths);
    EXPECT_EQ(portField, c.port);
  }
}

TEST_F(SettingsTest, LoadReportsWhyItFailed) {
  std::string good = "SKK-JISYO=" + dictA + "\n";
  struct Case {
    const char* name;
    std::string text;
    // False leaves the path without any file, which is not the same as an empty file.
    bool writeFile;
    // The port rows mark the edges of the rule: 65535 loads, while 65536 and 0 are refused. With
    // two SKK-PORT lines the later one decides, for better or worse: "x" then 1 loads, 1 then 0
    // does not.
    SettingsProblem problem;
    // One box for each dictionary that does not open and one more when none does. The last row has
    // two such paths, one of them empty, which makes 2 + 1 = 3.
    std::size_t boxCount;
  } cases[] = {
      {"no file", "", false, SettingsProblem::kNoFile, 0},
      {"no SKK-JISYO line", "SKK-PORT=1178\n", true, SettingsProblem::kNoDictionaryLine, 0},
      {"port 65536", good + "SKK-PORT=65536\n", true, SettingsProblem::kPortRefused, 0},
      {"huge port", good + "SKK-PORT=99999999999\n", true, SettingsProblem::kPortRefused, 0},
      {"port 65535", good + "SKK-PORT=65535\n", true, SettingsProblem::kNone, 0},
      {"port without digits", good + "SKK-PORT=abc\n", true, SettingsProblem::kPortRefused, 0},
      {"empty port", good + "SKK-PORT=\n", true, SettingsProblem::kPortRefused, 0},
      {"port of a sign alone", good + "SKK-PORT= -\n", true, SettingsProblem::kPortRefused, 0},
      {"port 0", good + "SKK-PORT=0\n", true, SettingsProblem::kPortRefused, 0},
      {"port -00", good + "SKK-PORT= -00\n", true, SettingsProblem::kPortRefused, 0},
      {"digits then text", good + "SKK-PORT=1178x\n", true, SettingsProblem::kPortRefused, 0},
      {"refused port overridden", good + "SKK-PORT=x\nSKK-PORT=1\n", true, SettingsProblem::kNone,
       0},
      {"good port overridden", good + "SKK-PORT=1\nSKK-PORT=0\n", true,
       SettingsProblem::kPortRefused, 0},
      // Once read as unsigned and served on its low 16 bits (65531).
      {"negative port", good + "SKK-PORT=-5\n", true, SettingsProblem::kPortRefused, 0},
      {"spaces around the port", good + "SKK-PORT= 1178 \n", true, SettingsProblem::kNone, 0},
      {"no SKK-PORT line", good, true, SettingsProblem::kNone, 0},
      {"one of two opens", good + "SKK-JISYO=" + dir + "/none\n", true, SettingsProblem::kNone, 1},
      {"none opens", "SKK-JISYO=" + dir + "/none\nSKK-JISYO=\nSKK-PORT=1\n", true,
       SettingsProblem::kNoDictionaryOpened, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetState();
    // ResetState leaves the file of the row before on disk, and a row without a file of its own
    // would load that one.
    fs::remove(settingsPath);
    if (c.writeFile) WriteWholeFile(settingsPath, c.text);
    EXPECT_EQ(LoadFile().problem, c.problem);
    EXPECT_EQ(loaded.Ok(), c.problem == SettingsProblem::kNone);
    EXPECT_EQ(boxes.size(), c.boxCount);
  }
}

// Nothing of a file with an overlong line is used, and the message says which line and why.
TEST_F(SettingsTest, LineOverTheLimitMakesTheFileInvalid) {
  // "SKK-JISYO=" is 10 bytes long, so this path fills a line exactly up to the limit and the "x"
  // added below goes one byte over it. The newline is not counted.
  std::string longPath(kMaxSettingsLineLength - 10, 'p');
  std::string overlong = "SKK-JISYO=" + longPath + "x\n";
  EXPECT_FALSE(Load("SKK-JISYO=" + dictA + "\nSKK-PORT=1178\n" + overlong).Ok());
  EXPECT_EQ(loaded.problem, SettingsProblem::kLineTooLong);
  // For this problem error is the number of the line, counted from 1; for kNoFile the same field
  // holds an errno.
  EXPECT_EQ(loaded.error, 3);
  EXPECT_TRUE(CurrentPaths().empty());
  EXPECT_EQ(portField, "");
  EXPECT_TRUE(boxes.empty());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find(settingsPath), std::string::npos) << diagnostics[0];
  EXPECT_NE(diagnostics[0].find("line 3 is longer than 65536 bytes"), std::string::npos)
      << diagnostics[0];
  // One byte less is a line like any other.
  EXPECT_TRUE(Load("SKK-JISYO=" + dictA + "\nSKK-JISYO=" + longPath + "\n").Ok());
  // The long path cannot be opened but is listed all the same; dictA alone is enough for the load
  // to succeed.
  EXPECT_EQ(CurrentPaths(), (std::vector<std::string>{dictA, longPath}));
}

// A zero byte in a settings line ends it: the list, the snapshot and what is saved agree, so an
// untouched list leaves the file alone and a saved file reads back the same.
TEST_F(SettingsTest, LineEndsAtAZeroByte) {
  // Each tail is built with an explicit length, such as 5 for the zero byte and "junk". Made from
  // the bare literal, the string would end at the zero byte and hold less than the row needs.
  struct Case {
    const char* name;
    std::string tail;  // what follows the path on its line
  } cases[] = {
      {"zero byte then text", std::string("\0junk", 5) + "\n"},
      {"zero byte then a carriage return", std::string("\0\r", 2) + "\n"},
      {"carriage return then a zero byte", std::string("\r\0", 2) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "SKK-JISYO=" + dictA + c.tail + "SKK-PORT=1178\n";
    EXPECT_TRUE(Load(text).Ok());
    EXPECT_EQ(CurrentPaths(), std::vector<std::string>{dictA});
    EXPECT_FALSE(settings->Changed(*store, 1178));
    // What follows the zero byte is in the file but not in the list. Save has to count this as no
    // change, or the mere act of loading and closing would rewrite the file.
    EXPECT_EQ(settings->Save(*store, portField), SettingsSave::kUnchanged);
    EXPECT_EQ(ReadWholeFile(settingsPath), text);

    std::string copy = dir + "/copy.ini";
    // This Settings has read nothing and its file does not exist, so Save sees a change and writes
    // the list out. A new store and a new Settings then read the copy, so the path checked at the
    // end can come from that file alone.
    settings = std::make_unique<Settings>(copy);
    EXPECT_EQ(settings->Save(*store, portField), SettingsSave::kWritten);
    store = std::make_unique<DictionaryStore>();
    settings = std::make_unique<Settings>(copy);
    LoadFile();
    EXPECT_EQ(CurrentPaths(), std::vector<std::string>{dictA});
  }
}

TEST_F(SettingsTest, UnopenedListWhenThePortIsRefused) {
  struct Case {
    const char* value;
    const char* field;
    int32_t port;
  } cases[] = {{"70000", "70000", 0}, {"abc", "abc", 0}, {"0", "0", 0}, {"-5", "-5", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_FALSE(Load("SKK-JISYO=" + dictA + "\nSKK-PORT=" + c.value + "\n").Ok());
    // The list is taken over even when the port is refused, but nothing is opened: the entry has
    // its path, opened is false and there is no source.
    SnapshotRef snapshot = store->Current();
    ASSERT_EQ(snapshot->entries.size(), 1u);
    EXPECT_EQ(snapshot->entries[0].path, dictA);
    EXPECT_FALSE(snapshot->entries[0].opened);
    EXPECT_EQ(snapshot->entries[0].source, nullptr);
    EXPECT_EQ(portField, c.field);
    // A refused value gives 0 and is not cut down to 16 bits, which would turn 70000 into 4464.
    EXPECT_EQ(loaded.port, c.port);
    // Two lines for the user: the first states the port rule, the second shows a line that
    // satisfies it.
    ASSERT_EQ(SettingsProblemLines(loaded, settingsPath).size(), 2u);
    EXPECT_NE(SettingsProblemLines(loaded, settingsPath)[1].find("SKK-PORT=1178"),
              std::string::npos);
    EXPECT_NE(SettingsProblemLines(loaded, settingsPath)[0].find(kPortRuleText), std::string::npos);
    EXPECT_TRUE(SettingsProblemNeedsBox(loaded)) << "the tray program says why in a box";
  }
}

TEST_F(SettingsTest, UnreadableSettingsFileIsMissing) {
  ResetState();
  // A directory can be opened for reading, and the read then fails with EISDIR. Unlike a file
  // without read permission, this fails for root as well.
  fs::create_directory(settingsPath);
  EXPECT_FALSE(LoadFile().Ok());
  EXPECT_EQ(loaded.problem, SettingsProblem::kNoFile);
  EXPECT_EQ(loaded.error, EISDIR);
  fs::remove(settingsPath);
}

TEST_F(SettingsTest, SavedFileReadsBackToTheSameListAndPort) {
  ASSERT_TRUE(Load("SKK-JISYO=" + dictA + "\nSKK-PORT=1178\n").Ok());
  // The path in the middle does not exist. Saving writes what the list holds, whether it opened or
  // not, so one missing dictionary does not vanish from the file.
  std::vector<std::string> saved = {dictA, dir + "/missing", dictB};
  store->Reload(saved);
  EXPECT_EQ(settings->Save(*store, "1179"), SettingsSave::kWritten);
  EXPECT_EQ(ReadWholeFile(settingsPath), "SKK-JISYO=" + dictA + "\nSKK-JISYO=" + dir +
                                             "/missing\nSKK-JISYO=" + dictB + "\nSKK-PORT=1179\n");

  // Starts over with nothing but the file, so the list and the port checked below cannot be left
  // over from before the save.
  ResetState();
  EXPECT_TRUE(LoadFile().Ok());
  EXPECT_EQ(CurrentPaths(), saved);
  EXPECT_EQ(portField, "1179");
  EXPECT_FALSE(settings->Changed(*store, 1179));
}

TEST_F(SettingsTest, ChangedComparesListAndPortWithWhatWasRead) {
  // The stray first line "x" is ignored when read and does not count as a change either.
  ASSERT_TRUE(Load("x\nSKK-JISYO=" + dictA + "\nSKK-JISYO=" + dictB + "\nSKK-PORT=1179\n").Ok());
  EXPECT_FALSE(settings->Changed(*store, 1179));
  EXPECT_TRUE(settings->Changed(*store, 1178));

  // All rows keep the port at 1179, the one read, so the list alone decides the answer. Order and
  // repeats matter: {b, a} and {a, b, b} are both changes from {a, b}.
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool changed;
  } cases[] = {
      {"same paths in a new list", {dictA, dictB}, false}, {"reordered", {dictB, dictA}, true},
      {"one more", {dictA, dictB, dictB}, true},           {"one fewer", {dictA}, true},
      {"one path longer", {dictA, dictB + "x"}, true},     {"empty", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changed compares the paths as written, so the dictionaries need not be opened for it.
    store->Reload(c.paths, /*open=*/false);
    EXPECT_EQ(settings->Changed(*store, 1179), c.changed);
  }
}

TEST_F(SettingsTest, UnchangedExitLeavesTheFileUntouched) {
  // The comment, the carriage returns, the leading zero of the port and the unknown key would all
  // be lost in a rewritten file, so any write shows in the comparison below.
  std::string text = "; my dictionaries\r\nSKK-JISYO=" + dictA + "\r\nSKK-PORT=01178\r\nOTHER=1\n";
  ASSERT_TRUE(Load(text).Ok());
  struct stat before;
  ASSERT_EQ(::stat(settingsPath.c_str(), &before), 0);
  // The field shows 01178 as written, which is the port read: no change.
  EXPECT_EQ(settings->Save(*store, portField), SettingsSave::kUnchanged);
  struct stat after;
  ASSERT_EQ(::stat(settingsPath.c_str(), &after), 0);
  EXPECT_EQ(ReadWholeFile(settingsPath), text);
  // A file replaced by another with the same bytes would have a new inode, so this also rules out
  // a rewrite that changed nothing.
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(SettingsTest, ChangedExitReplacesTheFileAndKeepsItsMode) {
  ASSERT_TRUE(Load("; note\nSKK-JISYO=" + dictA + "\nSKK-PORT=1178\n").Ok());
  // 0640 is neither the 0600 of a private temporary file nor the 0644 that a new file commonly
  // gets, so finding it again shows that the old mode was carried over.
  ASSERT_EQ(::chmod(settingsPath.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(::stat(settingsPath.c_str(), &before), 0);
  // A field the port rule refuses is saved as port 0.
  EXPECT_EQ(settings->Save(*store, "12a"), SettingsSave::kWritten);
  // The "; note" line is gone: a save that does write puts down the list, the port and the kept
  // lines, and no other line.
  EXPECT_EQ(ReadWholeFile(settingsPath), "SKK-JISYO=" + dictA + "\nSKK-PORT=0\n");
  struct stat after;
  ASSERT_EQ(::stat(settingsPath.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place instead of replaced";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(FileNames(), kExpectedFiles) << "a temporary file was left behind";
}

// Our own lines beyond the list and the port survive a save that drops every other line; a
// mistyped one is logged rather than silently taken for the default.
TEST_F(SettingsTest, KeptLinesAreReadAndWrittenBack) {
  // The key has to match exactly here, unlike SKK-JISYO and SKK-PORT, where longer words pass.
  // "SKK-LISTENER" and an indented line are passed over without a word, while a wrong value under
  // the right key is logged.
  struct Case {
    const char* name;
    std::string line;
    bool kept;
    bool logged;
  } cases[] = {
      {"exact", "SKK-LISTEN=loopback", true, false},
      {"spaces and crlf", "SKK-LISTEN = loopback \r", true, false},
      {"twice", "SKK-LISTEN=loopback\nSKK-LISTEN=loopback", true, false},
      {"other value", "SKK-LISTEN=localhost", false, true},
      {"empty value", "SKK-LISTEN=", false, true},
      {"longer key", "SKK-LISTENER=loopback", false, false},
      {"indented", " SKK-LISTEN=loopback", false, false},
      {"absent", "; nothing", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Load("SKK-JISYO=" + dictA + "\n" + c.line + "\nOTHER=1\nSKK-PORT=1178\n").Ok());
    EXPECT_EQ(loaded.Has(kListenLoopbackLine), c.kept);
    EXPECT_EQ(diagnostics.size(), c.logged ? 1u : 0u);
    // The port differs from the 1178 that was read, so that Save has a reason to write. Without a
    // change the file would stay as it is, with the other lines still in it.
    ASSERT_EQ(settings->Save(*store, "2000"), SettingsSave::kWritten);
    // Kept lines follow the port in their plain form: the spaces and the carriage return are gone,
    // and the line given twice comes back once.
    EXPECT_EQ(ReadWholeFile(settingsPath),
              "SKK-JISYO=" + dictA + "\nSKK-PORT=2000\n" + (c.kept ? "SKK-LISTEN=loopback\n" : ""));
  }
  ASSERT_TRUE(Load("SKK-JISYO=" + dictA + "\nSKK-PORT=1178\n").Ok());
  EXPECT_FALSE(loaded.Has(kListenLoopbackLine)) << "a new load forgets the last file's lines";
}

// SKK-CLIENT-ENCODING=utf-8 makes new connections start in UTF-8, and is kept like SKK-LISTEN.
TEST_F(SettingsTest, ClientEncodingLineIsReadAndKept) {
  ASSERT_TRUE(Load("SKK-CLIENT-ENCODING = utf-8\nSKK-JISYO=" + dictA +
                   "\nSKK-LISTEN=loopback\nSKK-PORT=1178\n")
                  .Ok());
  EXPECT_EQ(loaded.clientEncoding, TextEncoding::kUtf8);
  ASSERT_EQ(settings->Save(*store, "2000"), SettingsSave::kWritten);
  // Kept lines are written after the list and the port, wherever they stood in the file that was
  // read; here the encoding line came first.
  EXPECT_EQ(ReadWholeFile(settingsPath), "SKK-JISYO=" + dictA +
                                             "\nSKK-PORT=2000\nSKK-CLIENT-ENCODING=utf-8\n"
                                             "SKK-LISTEN=loopback\n");
  // EUC is what a connection starts in without the line; another value is logged, not taken.
  ASSERT_TRUE(Load("SKK-JISYO=" + dictA + "\nSKK-CLIENT-ENCODING=euc\nSKK-PORT=1178\n").Ok());
  EXPECT_EQ(loaded.clientEncoding, TextEncoding::kEuc);
  // The encoding would be EUC whether "euc" was accepted or refused, so it is the diagnostic that
  // shows the value was not taken.
  EXPECT_EQ(diagnostics.size(), 1u);
}

// SKK-REMOTE-TIMEOUT=<ms> sets how long remote entries may take, and is kept as a number.
TEST_F(SettingsTest, RemoteTimeoutLineIsReadAndKept) {
  // 60000 is the highest value accepted, and 0 is refused like 60001. A refused value leaves the
  // default in force and is not written back, so the next save drops the line from the file.
  struct Case {
    const char* line;
    int timeoutMs;
    const char* kept;  // as saved; empty when not kept
  };
  const Case cases[] = {
      {"SKK-REMOTE-TIMEOUT = 250", 250, "SKK-REMOTE-TIMEOUT=250\n"},
      {"SKK-REMOTE-TIMEOUT=60000", 60000, "SKK-REMOTE-TIMEOUT=60000\n"},
      {"SKK-REMOTE-TIMEOUT=0", kDefaultRemoteTimeoutMs, ""},
      {"SKK-REMOTE-TIMEOUT=60001", kDefaultRemoteTimeoutMs, ""},
      {"SKK-REMOTE-TIMEOUT=fast", kDefaultRemoteTimeoutMs, ""},
      {"OTHER=1", kDefaultRemoteTimeoutMs, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    diagnostics.clear();
    ASSERT_TRUE(Load("SKK-JISYO=" + dictA + "\n" + c.line + "\nSKK-PORT=1178\n").Ok());
    EXPECT_EQ(loaded.remoteTimeoutMs, c.timeoutMs);
    // A refused value is logged once. The row "OTHER=1" has nothing kept either, but it has no
    // timeout line to complain of.
    bool logged = std::string(c.kept).empty() && std::string(c.line).starts_with("SKK-REMOTE");
    EXPECT_EQ(diagnostics.size(), logged ? 1u : 0u);
    ASSERT_EQ(settings->Save(*store, "2000"), SettingsSave::kWritten);
    EXPECT_EQ(ReadWholeFile(settingsPath), "SKK-JISYO=" + dictA + "\nSKK-PORT=2000\n" + c.kept);
  }
}

TEST_F(SettingsTest, SaveThroughASymbolicLinkReplacesItsDestination) {
  std::string real = dir + "/real.ini";
  WriteWholeFile(real, "SKK-JISYO=" + dictA + "\nSKK-PORT=1178\n");
  fs::create_symlink(real, settingsPath);
  // The text was written to real.ini beforehand, so the state is reset by hand and LoadFile reads
  // through the link.
  ResetState();
  ASSERT_TRUE(LoadFile().Ok());
  EXPECT_EQ(settings->Save(*store, "2000"), SettingsSave::kWritten);
  // Renaming a new file onto settingsPath itself would put a regular file in place of the link and
  // leave the old text in real.ini. This check and the next rule out both.
  EXPECT_TRUE(fs::is_symlink(settingsPath));
  EXPECT_EQ(ReadWholeFile(real), "SKK-JISYO=" + dictA + "\nSKK-PORT=2000\n");
}

// A file size limit makes the write fail whoever runs the test (root included).
TEST_F(SettingsTest, FailedWriteKeepsTheOldFileAndIsLogged) {
  std::string text = "SKK-JISYO=" + dictA + "\nSKK-PORT=1178\n";
  ASSERT_TRUE(Load(text).Ok());
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit tiny = saved;
  // 8 bytes is less than the text to be saved, so the write cannot complete. The hard limit is
  // left alone, which lets the soft one be raised again afterwards without privileges.
  tiny.rlim_cur = 8;
  // SIGXFSZ ends the process by default. Ignored, it lets the write fail with EFBIG, an error that
  // Save can report.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The result is checked after the limit and the handler are restored: both apply to the whole
  // process, and a test log written to a file would run into the limit as well.
  SettingsSave result = settings->Save(*store, "2000");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(result, SettingsSave::kFailed);
  EXPECT_EQ(ReadWholeFile(settingsPath), text);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find(settingsPath), std::string::npos) << diagnostics[0];
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(FileNames(), kExpectedFiles) << "a temporary file was left behind";
}

// "~/" leads to $HOME and a relative path to the settings file's directory, whatever the working
// directory; the file keeps them as the user wrote them.
TEST_F(SettingsTest, HomeAndRelativePathsAreResolvedAndSavedAsWritten) {
  fs::create_directories(dir + "/home/dic");
  fs::create_directories(dir + "/conf/rel");
  WriteWholeFile(dir + "/home/dic/mine", kDictionary);
  WriteWholeFile(dir + "/conf/rel/b", kDictionary);
  WriteWholeFile(dir + "/conf/c", kDictionary);
  // HOME has to be set before the load, which is where "~/" is resolved.
  ScopedEnvironment home("HOME", (dir + "/home").c_str());
  const std::string text = "SKK-JISYO=~/dic/mine\nSKK-JISYO=rel/b\nSKK-JISYO=./c\nSKK-PORT=1178\n";
  // The settings file lies one level below dir, so a relative path resolved against dir or against
  // the working directory would not find its dictionary.
  settingsPath = dir + "/conf/kanadamari.ini";
  WriteWholeFile(settingsPath, text);
  settings = std::make_unique<Settings>(settingsPath);
  const fs::path cwd = fs::current_path();
  fs::current_path("/");
  LoadFile();
  // Restored before the first ASSERT, which would leave the test early and let later tests run in
  // "/".
  fs::current_path(cwd);
  ASSERT_TRUE(loaded.Ok());
  SnapshotRef snapshot = store->Current();
  ASSERT_EQ(snapshot->entries.size(), 3u);
  // The relative path is joined as it stands: "./c" becomes "conf/./c", with the dot kept.
  const std::string expected[] = {dir + "/home/dic/mine", dir + "/conf/rel/b", dir + "/conf/./c"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(snapshot->entries[i].text);
    EXPECT_EQ(snapshot->entries[i].path, expected[i]);
    EXPECT_NE(snapshot->entries[i].source, nullptr);
  }
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(settings->Changed(*store, 1178));
  EXPECT_EQ(settings->Save(*store, "1179"), SettingsSave::kWritten);
  EXPECT_EQ(ReadWholeFile(settingsPath),
            "SKK-JISYO=~/dic/mine\nSKK-JISYO=rel/b\nSKK-JISYO=./c\nSKK-PORT=1179\n");
}

// A reload signal takes the file's list as it is now and nothing else of it; the file, which
// holds that list, is then not written back at exit for it.
TEST_F(SettingsTest, ReloadTakesTheListTheFileHoldsNow) {
  ASSERT_TRUE(Load("SKK-JISYO=" + dictA + "\nSKK-PORT=1178\n").Ok());
  // Besides the new list this text changes the port and adds a SKK-LISTEN line, so the checks can
  // tell that a reload takes neither of them.
  const std::string edited = "; edited\nSKK-JISYO=" + dictB + "\nSKK-JISYO=" + dictA +
                             "\nSKK-PORT=2000\nSKK-LISTEN=loopback\n";
  WriteWholeFile(settingsPath, edited);
  ASSERT_TRUE(settings->Reload(store.get()));
  EXPECT_EQ(CurrentPaths(), (std::vector<std::string>{dictB, dictA}));
  EXPECT_EQ(store->Current()->Answering(), 2);
  // dictA was open before the reload and dictB is new to the store, so dictB alone is reported as
  // opened.
  EXPECT_EQ(diagnostics, std::vector<std::string>{"reload: opened " + dictB});
  EXPECT_FALSE(settings->Loaded().Has(kListenLoopbackLine)) << "only the list is read again";
  // The list is now compared with the one just reloaded, but the port still with the 1178 of the
  // first load, although the file says 2000. So nothing has changed, Save does not write, and the
  // user's 2000 survives in the file.
  EXPECT_FALSE(settings->Changed(*store, 1178));
  EXPECT_EQ(settings->Save(*store, portField), SettingsSave::kUnchanged);
  EXPECT_EQ(ReadWholeFile(settingsPath), edited);

  // An unreadable file leaves the list as it was, and says so.
  diagnostics.clear();
  fs::remove(settingsPath);
  EXPECT_FALSE(settings->Reload(store.get()));
  EXPECT_EQ(CurrentPaths(), (std::vector<std::string>{dictB, dictA}));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("cannot read the settings file " + settingsPath), std::string::npos)
      << diagnostics[0];
  EXPECT_NE(diagnostics[0].find("stays as it is"), std::string::npos) << diagnostics[0];
  // A failed reload is reported in the log alone and raises no box.
  EXPECT_TRUE(boxes.empty());
}

TEST(ReadSettingsLineTest, ReturnsWholeLinesWithTheirNewlineUpToTheLimit) {
  std::string longLine(3000, 'y');
  std::string longest(kMaxSettingsLineLength, 'p');
  // The limit counts the bytes before the newline: a line of kMaxSettingsLineLength bytes is
  // returned whole with its newline, and one more "p" gives kTooLong. Lines before the overlong
  // one are still returned, so "a" arrives, while "b" after it is not reached.
  struct Case {
    std::string input;
    std::vector<std::string> lines;
    // What ends the loop below. A last line without a newline still counts as a line, and kEnd
    // comes with the call after it.
    SettingsLineRead last;
  } cases[] = {
      {"", {}, SettingsLineRead::kEnd},
      {"a\nb", {"a\n", "b"}, SettingsLineRead::kEnd},
      {"\n\r\n", {"\n", "\r\n"}, SettingsLineRead::kEnd},
      {longLine + "\nz\n", {longLine + "\n", "z\n"}, SettingsLineRead::kEnd},
      {longest + "\n" + longest, {longest + "\n", longest}, SettingsLineRead::kEnd},
      {"a\n" + longest + "p\nb\n", {"a\n"}, SettingsLineRead::kTooLong},
      {longest + "p", {}, SettingsLineRead::kTooLong},
  };
  for (const Case& c : cases) {
    // Shortened because some inputs run to more than 65536 bytes, which would flood a failure
    // message.
    SCOPED_TRACE(c.input.substr(0, 10));
    TempDir dir;
    ReadOnlyFile file = ReadOnlyFile::Open(dir.Write("settings", c.input));
    ASSERT_TRUE(file.Valid());
    SettingsFileReader reader(file);
    std::vector<std::string> lines;
    std::string line;
    SettingsLineRead read;
    // line is stored on kLine alone; the value that ends the loop is kept in read, which tells the
    // end of the file from an overlong line.
    while ((read = ReadSettingsLine(&reader, &line)) == SettingsLineRead::kLine) {
      lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(read, c.last);
  }
}

// A user without a settings file beside the executable gets one of their own, which the first
// run writes with the default dictionary; an existing file of any kind is never replaced.
TEST(SettingsPathTest, DefaultIsBesideTheExecutableWhenThereElseTheUsersOwn) {
  TempDir temp;
  UserDirs dirs;
  dirs.configHome = temp.path() + "/config";
  const std::string user = temp.path() + "/config/kanadamari/kanadamari.ini";
  const std::string beside = temp.path() + "/kanadamari.ini";
  EXPECT_EQ(UserSettingsPath(dirs), user);
  EXPECT_EQ(DefaultSettingsPath(beside, dirs), user);
  EXPECT_EQ(DefaultSettingsPath("", dirs), user);
  // Up to here the path beside the executable was passed over because nothing was there. With the
  // file in place the same call must choose it, so it is the file's existence that decides.
  ASSERT_TRUE(WriteWholeFile(beside, "SKK-PORT=1\n"));
  EXPECT_EQ(DefaultSettingsPath(beside, dirs), beside);
  EXPECT_EQ(DefaultSettingsPath(temp.path() + "/other.ini", UserDirs()), "")
      << "no home: nowhere to look";
}

TEST(SettingsPathTest, FirstRunWritesTheDefaultDictionaryOnlyWhereNothingIs) {
  TempDir temp;
  const std::string dictionary = temp.Write("SKK-JISYO.L", kDictionary);
  const std::string path = temp.path() + "/config/kanadamari/kanadamari.ini";
  // The dictionary is looked for before anything is created, so a run without one leaves no
  // directory behind and a later run can still count as the first.
  EXPECT_EQ(WriteFirstRunSettings(path, temp.path() + "/missing"), FirstRun::kNoDictionary);
  EXPECT_FALSE(fs::exists(temp.path() + "/config")) << "nothing is made without a dictionary";

  // The directories config and kanadamari do not exist yet, so the call has to make both before it
  // can write the file.
  EXPECT_EQ(WriteFirstRunSettings(path, dictionary), FirstRun::kWritten);
  EXPECT_EQ(ReadWholeFile(path),
            "SKK-JISYO=" + dictionary + "\nSKK-PORT=1178\nSKK-LISTEN=loopback\n");
  // The settings file is alone in its directory, so no temporary file was left beside it.
  EXPECT_EQ(FileNamesIn(temp.path() + "/config/kanadamari"),
            std::set<std::string>{"kanadamari.ini"});

  ASSERT_TRUE(WriteWholeFile(path, "mine\n"));
  EXPECT_EQ(WriteFirstRunSettings(path, dictionary), FirstRun::kExisting);
  EXPECT_EQ(ReadWholeFile(path), "mine\n");
  // fs::exists follows links and would report nothing here, yet the name is taken. The link has to
  // count as an existing file, or the write could replace it or create its target.
  const std::string dangling = temp.path() + "/dangling.ini";
  ASSERT_EQ(::symlink((temp.path() + "/nowhere").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(WriteFirstRunSettings(dangling, dictionary), FirstRun::kExisting);
  EXPECT_FALSE(fs::exists(temp.path() + "/nowhere"));

  // A regular file stands where a directory is needed, so the directories cannot be made and the
  // call fails with ENOTDIR.
  const std::string blocked = temp.Write("file", "") + "/kanadamari/kanadamari.ini";
  EXPECT_EQ(WriteFirstRunSettings(blocked, dictionary), FirstRun::kFailed);
  // The errno of the failed call must still be set when it returns, so no cleanup on the way out
  // may overwrite it.
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(SettingsPathTest, ReplacesTheExecutablesExtension) {
  // The extension is looked for in the last part of the path alone: the dot in "/etc.d" is left in
  // place and "b.tar.gz" loses just ".gz". A dot that starts the name, as in ".hidden", belongs to
  // the name, so ".ini" is added after it.
  struct Case {
    const char* executable;
    const char* settings;
  } cases[] = {
      {"build/kanadamari", "build/kanadamari.ini"},
      {"/opt/kanadamari.exe", "/opt/kanadamari.ini"},
      {"/a/b.tar.gz", "/a/b.tar.ini"},
      {"/a/b.", "/a/b.ini"},
      {"/etc.d/kanadamari", "/etc.d/kanadamari.ini"},
      {"/a/.hidden", "/a/.hidden.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(SettingsPathFor(c.executable), c.settings);
  // SettingsPath works from the running executable, which here is the test program, hence the name
  // settings_tests.
  EXPECT_EQ(fs::path(SettingsPath()).filename(), "settings_tests.ini");
}

}  // namespace

}  // namespace kanadamari

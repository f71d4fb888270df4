#include "ui/main_window_presenter.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "dict/dictionary_store.h"
#include "settings/message_box.h"
#include "settings/settings.h"
#include "ui/ids.h"

namespace kanadamari {

namespace {

// What the fake settings and server were asked to do, and what they answer.
struct FakeProgram {
  bool loadWorks = true;
  std::string loadedPort = "1178";
  bool startResult = true;
  bool running = false;
  ServerReady ready = ServerReady::kListening;  // what waitForServerReady answers
  uint16_t boundPort = 1178;
  bool autostart = false;
  bool autostartWorks = true;
  QueryStatsSnapshot stats;
  std::string problemText;         // what settingsProblemText answers
  std::vector<std::string> calls;  // "load", "start <port>", "stop", "save <field>"
  std::vector<std::string> boxes;  // "<caption>: <text>" of every message box
};
FakeProgram g_program;

ProgramOps FakeOps(DictionaryStore* store) {
  ProgramOps ops;
  ops.store = store;
  ops.loadSettings = [](void*, DictionaryStore*) {
    g_program.calls.push_back("load");
    SettingsLoad loaded;
    loaded.hasPortLine = true;
    loaded.portField = g_program.loadedPort;
    if (!g_program.loadWorks) loaded.problem = SettingsProblem::kPortRefused;
    return loaded;
  };
  ops.saveSettings = [](const DictionaryStore&, const std::string& field) {
    g_program.calls.push_back("save " + field);
    return SettingsSave::kWritten;
  };
  ops.startServer = [](DictionaryStore*, uint16_t port) {
    g_program.calls.push_back("start " + std::to_string(port));
    return g_program.startResult;
  };
  ops.stopServer = [] { g_program.calls.push_back("stop"); };
  ops.serverRunning = [] { return g_program.running; };
  ops.queryStats = [] { return g_program.stats; };
  ops.settingsProblemText = [](const SettingsLoad&) { return g_program.problemText; };
  ops.waitForServerReady = [](int) { return g_program.ready; };
  ops.boundPort = [] { return g_program.boundPort; };
  ops.listeningAddresses = [] { return std::string("127.0.0.1 and ::1"); };
  ops.autostartEnabled = [] { return g_program.autostart; };
  ops.setAutostart = [](bool enabled) {
    if (!g_program.autostartWorks) {
      errno = EACCES;
      return false;
    }
    g_program.autostart = enabled;
    return true;
  };
  return ops;
}

struct FakeWindow : MainWindowView {
  void* Owner() override { return this; }
  std::string PortFieldText() const override { return port; }
  void SetPortFieldText(const std::string& text) override { port = text; }
  void SetStartButtonText(const std::string& text) override { startLabel = text; }
  void SetStatisticsText(const std::string& text) override { statistics = text; }
  void SetStatusText(const std::string& text) override { status = text; }
  void SetAutostartChecked(bool checked) override { autostartChecked = checked; }
  void SetDictionaryRows(const std::vector<DictionaryRow>& shown) override {
    rows = shown;
    ++rowUpdates;
  }
  std::string TesterText() const override { return tester; }
  void SetTesterResult(const TesterResult& result) override { tested = result; }
  void SetTrayState(const std::string& tip, const std::string& startLabel, bool stop) override {
    toolTip = tip;
    menuStartLabel = startLabel;
    stopEnabled = stop;
  }
  void ShowAndActivate() override { visible = true; }
  void HideWindow() override { visible = false; }
  void MinimizeWindow() override { minimized = true; }
  void SetExitButtonVisible(bool visible) override { exitButton = visible; }
  void RunDictionaryListDialog() override { ++dialogRuns; }
  void ShowTrayMenu() override { ++menuShows; }
  void EndEventLoop() override { loopEnded = true; }

  std::string port, startLabel, statistics, status, toolTip, menuStartLabel;
  bool stopEnabled = false;
  bool minimized = false;
  bool autostartChecked = false;
  std::vector<DictionaryRow> rows;
  int rowUpdates = 0;
  std::string tester;
  TesterResult tested;
  bool exitButton = false;
  bool visible = false;
  int dialogRuns = 0;
  int menuShows = 0;
  bool loopEnded = false;
};

class MainWindowPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_program = FakeProgram();
    SetMessageBoxHandler([](void*, const std::string& text, const std::string& caption) {
      g_program.boxes.push_back(caption + ": " + text);
    });
  }
  void TearDown() override { SetMessageBoxHandler(nullptr); }
  FakeWindow window;
  DictionaryStore store;
  MainWindowPresenter presenter{&window, FakeOps(&store)};
};

TEST_F(MainWindowPresenterTest, StartUpHidesTheWindowOnlyWhenSettingsAndServerSucceed) {
  struct Case {
    int load;
    bool start;
    std::vector<std::string> calls;
    bool visible;
  } cases[] = {
      {1, true, {"load", "start 1178"}, false},
      {1, false, {"load", "start 1178"}, true},
      {0, true, {"load"}, true},
  };
  for (const Case& c : cases) {
    g_program = FakeProgram();
    g_program.loadWorks = c.load == 1;
    g_program.startResult = c.start;
    FakeWindow fresh;
    MainWindowPresenter p(&fresh, FakeOps(&store));
    EXPECT_EQ(p.StartUp(), !c.visible);
    EXPECT_EQ(g_program.calls, c.calls) << c.load << c.start;
    EXPECT_EQ(fresh.visible, c.visible) << c.load << c.start;
    EXPECT_EQ(fresh.port, "1178");
  }
}

TEST_F(MainWindowPresenterTest, StartUpShowsAnEmptyPortFieldWithoutSettings) {
  g_program.loadWorks = false;
  g_program.loadedPort = "";
  presenter.StartUp();
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.port, "");
  EXPECT_EQ(window.startLabel, "起動");
}

// A refused port says why in a box before the window shows; other load failures show as the
// window alone.
TEST_F(MainWindowPresenterTest, StartUpShowsTheSettingsProblemThatNeedsABox) {
  g_program.loadWorks = false;
  g_program.loadedPort = "0";
  g_program.problemText = "port 0 in f would serve on a port that no client can know";
  presenter.StartUp();
  EXPECT_EQ(g_program.boxes, std::vector<std::string>{"エラー: " + g_program.problemText});
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.port, "0");

  g_program = FakeProgram();
  g_program.loadWorks = false;
  FakeWindow quiet;
  MainWindowPresenter(&quiet, FakeOps(&store)).StartUp();
  EXPECT_TRUE(g_program.boxes.empty());
  EXPECT_TRUE(quiet.visible);
}

// A field the port rule refuses stops the running server as every start does, says why, and
// starts nothing, at start-up as from the button; nothing is wrapped to 16 bits.
TEST_F(MainWindowPresenterTest, APortTheRuleRefusesIsRefusedWithABox) {
  for (const char* field : {"0", "00", "65536", "65537", "131072", "-5", "12x", ""}) {
    SCOPED_TRACE(field);
    g_program = FakeProgram();
    g_program.loadedPort = field;
    FakeWindow w;
    MainWindowPresenter p(&w, FakeOps(&store));
    EXPECT_FALSE(p.StartUp());
    EXPECT_TRUE(w.visible);
    p.OnCommand(kStartButton);
    EXPECT_EQ(g_program.calls, (std::vector<std::string>{"load", "stop", "stop"}));
    ASSERT_EQ(g_program.boxes.size(), 2u);
    EXPECT_EQ(g_program.boxes[0], std::string("エラー: ") + kPortRuleText);
    EXPECT_EQ(w.status, "停止中: ポート番号が正しくありません、辞書 0 / 0 が応答");
    EXPECT_TRUE(w.visible);
  }
  g_program = FakeProgram();
  window.port = " 65535";
  presenter.OnCommand(kStartButton);
  EXPECT_EQ(g_program.calls, std::vector<std::string>{"start 65535"});
  EXPECT_TRUE(g_program.boxes.empty());
}

TEST_F(MainWindowPresenterTest, CommandsDoWhatTheirButtonsSay) {
  struct Case {
    int command;
    bool startResult;
    std::vector<std::string> calls;
    bool visibleAfter;
  } cases[] = {
      {kDefaultPortButton, true, {}, true},
      {kEditButton, true, {}, true},
      {kStartButton, true, {"start 42"}, false},
      {kStartButton, false, {"start 42"}, true},
      {kStopButton, true, {"stop"}, true},
      {kCommandStart, true, {"start 42"}, true},
      {kCommandStop, true, {"stop"}, true},
      {kCommandSettings, true, {}, true},
      {kCommandOk, true, {}, true},
      {kCommandCancel, true, {}, true},
      {12345, true, {}, true},
  };
  for (const Case& c : cases) {
    g_program = FakeProgram();
    g_program.startResult = c.startResult;
    FakeWindow w;
    w.port = "42";
    w.visible = true;
    MainWindowPresenter p(&w, FakeOps(&store));
    p.OnCommand(c.command);
    EXPECT_EQ(g_program.calls, c.calls) << c.command;
    EXPECT_EQ(w.visible, c.visibleAfter) << c.command;
    EXPECT_EQ(w.port, c.command == kDefaultPortButton ? "1178" : "42") << c.command;
    EXPECT_EQ(w.dialogRuns, c.command == kEditButton ? 1 : 0) << c.command;
    EXPECT_FALSE(w.loopEnded) << c.command;
  }
}

TEST_F(MainWindowPresenterTest, ExitEndsTheLoopAndShutDownStopsThenSaves) {
  window.port = " 1179";
  window.visible = true;
  presenter.OnCommand(kCommandExit);
  EXPECT_TRUE(window.loopEnded);
  EXPECT_TRUE(g_program.calls.empty());
  presenter.ShutDown();
  EXPECT_FALSE(window.visible);
  EXPECT_EQ(g_program.calls, (std::vector<std::string>{"stop", "save  1179"}));
}

TEST_F(MainWindowPresenterTest, ShowingTheWindowRefreshesLabelAndStatistics) {
  g_program.running = true;
  g_program.stats = {3, 2};
  presenter.OnCommand(kCommandSettings);
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.startLabel, "再起動");
  EXPECT_EQ(window.statistics,
            "総問い合せ数 3\n見つかった数 2\n見つからなかった数 1\nヒット率 66 %");

  // While the window stays open, what is not a showing of it refreshes nothing.
  g_program.running = false;
  g_program.stats = {4, 4};
  presenter.OnCommand(kDefaultPortButton);
  presenter.OnTrayEvent(TrayEvent::kLeftRelease);
  presenter.OnHotkey(kShowWindowHotkey + 1);
  EXPECT_EQ(window.port, "1178");
  EXPECT_EQ(window.startLabel, "再起動");
  EXPECT_EQ(window.statistics,
            "総問い合せ数 3\n見つかった数 2\n見つからなかった数 1\nヒット率 66 %");
  presenter.OnHotkey(kShowWindowHotkey);
  EXPECT_EQ(window.startLabel, "起動");
  EXPECT_EQ(window.statistics,
            "総問い合せ数 4\n見つかった数 4\n見つからなかった数 0\nヒット率 100 %");
}

// A server that cannot open its port ends its thread: the start says why in a box, from the
// window's button, the tray menu or at start-up, and the window is shown and stays.
TEST_F(MainWindowPresenterTest, AStartThatCannotListenShowsABoxAndKeepsTheWindow) {
  for (int command : {0, int(kStartButton), int(kCommandStart)}) {
    SCOPED_TRACE(command);
    g_program = FakeProgram();
    g_program.ready = ServerReady::kEnded;
    FakeWindow w;
    MainWindowPresenter p(&w, FakeOps(&store));
    if (command == 0) {
      EXPECT_FALSE(p.StartUp());
    } else {
      w.port = "1178";
      p.OnCommand(command);
    }
    EXPECT_TRUE(w.visible);
    EXPECT_EQ(g_program.calls.back(), "stop");
    ASSERT_EQ(g_program.boxes.size(), 1u);
    EXPECT_NE(g_program.boxes[0].find("ポート 1178 で待ち受けできません"), std::string::npos);
    EXPECT_EQ(w.status, "停止中: ポート 1178 で待ち受けできません、辞書 0 / 0 が応答");
    EXPECT_EQ(w.startLabel, "起動");
  }
}

// The port saved at the end is the one typed, unless a start on it could not listen: then the
// one that served (or was read) stays, so the next start does not fail the same way.
TEST_F(MainWindowPresenterTest, APortThatCouldNotListenIsNotSaved) {
  presenter.StartUp();
  window.port = "80";
  g_program.ready = ServerReady::kEnded;
  presenter.OnCommand(kStartButton);
  g_program.calls.clear();
  presenter.ShutDown();
  EXPECT_EQ(g_program.calls, (std::vector<std::string>{"stop", "save 1178"}));

  window.port = "1179";  // typed after the failure, never tried
  g_program.calls.clear();
  presenter.ShutDown();
  EXPECT_EQ(g_program.calls, (std::vector<std::string>{"stop", "save 1179"}));
}

// The status line, the labels and the tooltip follow the server on every refresh, which the
// window runs each second while shown: a server that ended by itself shows as stopped.
TEST_F(MainWindowPresenterTest, RefreshFollowsTheServer) {
  g_program.running = true;
  g_program.stats = {3, 2};
  presenter.StartUp();
  EXPECT_EQ(window.status, "動作中: ポート 1178 (127.0.0.1 と ::1)、辞書 0 / 0 が応答");
  EXPECT_EQ(window.toolTip, "kanadamari: 動作中 (ポート 1178)");
  EXPECT_EQ(window.menuStartLabel, "再起動");
  EXPECT_TRUE(window.stopEnabled);
  g_program.running = false;
  presenter.Refresh();
  EXPECT_EQ(window.status, "停止中、辞書 0 / 0 が応答");
  EXPECT_EQ(window.toolTip, "kanadamari: 停止中");
  EXPECT_EQ(window.startLabel, "起動");
  EXPECT_EQ(window.menuStartLabel, "起動");
  EXPECT_FALSE(window.stopEnabled);
  EXPECT_EQ(window.statistics,
            "総問い合せ数 3\n見つかった数 2\n見つからなかった数 1\nヒット率 66 %");
  EXPECT_FALSE(window.visible);
}

// Without a tray host the window is the only way in: shown at start even when the server runs,
// with its own "終了", minimized rather than hidden; a tray host going away shows it.
TEST_F(MainWindowPresenterTest, WithoutATrayTheWindowIsShownAndCanEndTheProgram) {
  presenter.SetTrayAvailable(false);
  EXPECT_FALSE(window.visible) << "nothing is shown before the settings are loaded";
  EXPECT_TRUE(window.exitButton);
  EXPECT_TRUE(presenter.StartUp());
  EXPECT_TRUE(window.visible);
  presenter.OnCloseRequest();
  presenter.OnEscapeReleasedInControl();
  EXPECT_TRUE(window.visible);
  EXPECT_TRUE(window.minimized);
  presenter.OnCommand(kStartButton);
  EXPECT_TRUE(window.visible) << "a start from the window does not hide it either";
  presenter.OnCommand(kExitButton);
  EXPECT_TRUE(window.loopEnded);

  presenter.SetTrayAvailable(true);
  EXPECT_FALSE(window.exitButton);
  presenter.OnCloseRequest();
  EXPECT_FALSE(window.visible);
  presenter.SetTrayAvailable(false);
  EXPECT_TRUE(window.visible);
}

// The dictionary rows are shown anew only when the store's list changed, so a refresh each
// second keeps the user's selection; the tester looks the typed reading up in the current list.
TEST_F(MainWindowPresenterTest, TheListFollowsTheStoreAndTheTesterLooksUp) {
  presenter.Refresh();
  presenter.Refresh();
  EXPECT_EQ(window.rowUpdates, 1);
  store.Reload({"/nonexistent/SKK-JISYO.x"});
  presenter.Refresh();
  EXPECT_EQ(window.rowUpdates, 2);
  ASSERT_EQ(window.rows.size(), 1u);
  EXPECT_EQ(window.rows[0].state, "辞書ファイルがありません");
  EXPECT_EQ(window.status, "停止中、辞書 0 / 1 が応答");

  window.tester = "かな";
  presenter.OnCommand(kTesterButton);
  EXPECT_EQ(window.tested.note, "見つかりません");
}

// The box shows whether the entry exists; a change that cannot be made is undone and said.
TEST_F(MainWindowPresenterTest, StartAtLoginFollowsTheEntry) {
  g_program.autostart = true;
  presenter.StartUp();
  EXPECT_TRUE(window.autostartChecked);
  presenter.OnAutostartToggled(false);
  EXPECT_FALSE(g_program.autostart);
  EXPECT_TRUE(g_program.boxes.empty());
  g_program.autostartWorks = false;
  window.autostartChecked = true;
  presenter.OnAutostartToggled(true);
  EXPECT_FALSE(window.autostartChecked);
  ASSERT_EQ(g_program.boxes.size(), 1u);
  EXPECT_NE(g_program.boxes[0].find("ログイン時の起動を設定できません"), std::string::npos);
}

TEST_F(MainWindowPresenterTest, OnlyTheShowWindowHotkeyShowsIt) {
  presenter.OnHotkey(kShowWindowHotkey + 1);
  EXPECT_FALSE(window.visible);
  presenter.OnHotkey(kShowWindowHotkey);
  EXPECT_TRUE(window.visible);
}

TEST_F(MainWindowPresenterTest, CloseBoxAndEscapeInAControlHide) {
  window.visible = true;
  presenter.OnCloseRequest();
  EXPECT_FALSE(window.visible);
  window.visible = true;
  presenter.OnEscapeReleasedInControl();
  EXPECT_FALSE(window.visible);
}

TEST_F(MainWindowPresenterTest, OnlyReleasingTheLeftButtonOpensTheTrayMenu) {
  const TrayEvent events[] = {TrayEvent::kLeftPress,     TrayEvent::kRightPress,
                              TrayEvent::kRightRelease,  TrayEvent::kMiddlePress,
                              TrayEvent::kMiddleRelease, TrayEvent::kDoubleClick};
  for (TrayEvent event : events) presenter.OnTrayEvent(event);
  EXPECT_EQ(window.menuShows, 0);
  presenter.OnTrayEvent(TrayEvent::kLeftRelease);
  EXPECT_EQ(window.menuShows, 1);
  EXPECT_FALSE(window.visible);
}

}  // namespace

}  // namespace kanadamari

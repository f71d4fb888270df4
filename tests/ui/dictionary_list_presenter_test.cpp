/*
 * Runs the dictionary list presenter against a dialog faked in memory and a real store over files
 * in a temporary directory. A typical test makes a list current in the store, calls Begin to copy
 * it into the fake, sets the fake's selection, file choices or typed text, and calls the
 * presenter's commands as the dialog's buttons would. What is then compared are the fake's rows,
 * the message boxes recorded by the fixture and the store's list, which OK may replace and
 * cancelling leaves alone.
 */
#include "ui/dictionary_list_presenter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text_converter.h"
#include "dict/dictionary.h"
#include "dict/dictionary_for_testing.h"
#include "dict/dictionary_store.h"
#include "settings/message_box.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

// Keeps the dialog's state in plain members, so that a test can play the user by setting them and
// read what the presenter did.
struct FakeDialog : DictionaryListView {
  int Count() const override { return static_cast<int>(items.size()); }
  std::string Text(int row) const override { return items.at(row); }
  void Insert(int row, const std::string& text) override {
    items.insert(items.begin() + row, text);
  }
  // Removing a row drops the selection, so the presenter has to select a row itself after a delete
  // or a move; a test that expects a selection would otherwise see -1.
  void Remove(int row) override {
    items.erase(items.begin() + row);
    selected = -1;
  }
  int Selected() const override { return selected; }
  void Select(int row) override { selected = row; }
  void SetHorizontalExtent(int pixels) override { extent = pixels; }
  // A width that depends on the length alone: 7 pixels a byte and 17 more, so "/b" is 31 wide.
  int TextWidth(const std::string& text) const override {
    return static_cast<int>(text.size()) * 7 + 17;
  }
  // Hands out the prepared paths in order; with none left it acts as a cancelled chooser and
  // leaves the path as it was.
  bool ChooseFile(std::string* path) override {
    if (choices.empty()) return false;
    *path = choices.front();
    choices.pop_front();
    return true;
  }
  std::string TypedEntry() const override { return typed; }
  void ClearTypedEntry() override { typed.clear(); }
  void* Owner() override { return this; }
  void EndDialog() override { ended = true; }

  std::string typed;

  std::vector<std::string> items;
  int selected = -1;
  // -1 means that no extent was ever set, which differs from an extent of 0 for an empty list.
  int extent = -1;
  std::deque<std::string> choices;
  bool ended = false;
};

// A message box as shown. The equality lets a test compare the whole sequence, so an extra box or
// a wrong order fails too.
struct Box {
  std::string text, caption;
  bool operator==(const Box& other) const { return text == other.text && caption == other.caption; }
};

// A minimal dictionary: both section headers and one entry whose only candidate is its own
// reading. Entries("a") ends with the line "a /a/", so an answer tells which file it came from.
std::string Entries(const std::string& word) {
  return ";; okuri-ari entries.\n;; okuri-nasi entries.\n" + word + " /" + word + "/\n";
}

class DictionaryListPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Records the boxes in the order shown. The handler holds a pointer to this fixture, so
    // TearDown has to remove it before the fixture is gone.
    SetMessageBoxHandler([this](void*, const std::string& text, const std::string& caption) {
      boxes.push_back({text, caption});
    });
    SetDiagnosticSink([](const std::string&, long) {});
  }
  void TearDown() override {
    SetMessageBoxHandler(nullptr);
    SetDiagnosticSink(nullptr);
  }

  // Writing to a name already used replaces the file, which is how a test edits a dictionary the
  // store has open.
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Makes the given paths the store's list, opened.
  void MakeCurrent(const std::vector<std::string>& paths) { store.Reload(paths); }
  std::vector<std::string> CurrentPaths() { return store.Texts(); }
  // Tells for each entry whether its dictionary opened: a path that could not be opened stays in
  // the list with a null source.
  std::vector<bool> CurrentOpen() {
    std::vector<bool> open;
    SnapshotRef list = store.Current();  // held while its entries are read
    for (const StoreEntry& entry : list->entries) open.push_back(entry.source != nullptr);
    return open;
  }
  // What the store's list answers for `reading` from its first dictionary ("" for nothing).
  std::string FirstAnswer(const std::string& reading) {
    SnapshotRef snapshot = store.Current();
    if (snapshot->entries.empty() || snapshot->entries[0].source == nullptr) return "";
    TextConverter converter;
    ClientCandidates found;
    // The lookup key is the reading with a space after it, so "b" is looked up as "b ".
    std::string key = reading + " ";
    if (!snapshot->entries[0].source->Lookup(key, TextEncoding::kEuc, &converter, &found)) {
      return "";
    }
    // Copied into a string of its own while the snapshot and the converter are still alive.
    return std::string(found.text);
  }

  // The order of the members matters. dir is made from temp, and the presenter keeps pointers to
  // the dialog and the store, so it comes after them; destruction runs backwards, and the
  // directory is removed last.
  TempDir temp;
  std::string dir = temp.path();
  std::vector<Box> boxes;
  DictionaryStore store;
  FakeDialog dialog;
  DictionaryListPresenter presenter{&dialog, &store};
};

// Begin only reads the store: both dictionaries are open before and after it, and the first still
// answers.
TEST_F(DictionaryListPresenterTest, BeginListsTheTextsInOrderAndTheListGoesOnAnswering) {
  std::string a = Write("a", Entries("a")), longer = Write("longer-name", Entries("b"));
  MakeCurrent({longer, a});
  ASSERT_EQ(CurrentOpen(), (std::vector<bool>{true, true}));
  presenter.Begin();
  EXPECT_EQ(CurrentOpen(), (std::vector<bool>{true, true}));
  EXPECT_EQ(FirstAnswer("b"), "/b");
  EXPECT_EQ(dialog.items, (std::vector<std::string>{longer, a}));
  // The extent is that of the widest row, here the first one, not that of the row added last.
  EXPECT_EQ(dialog.extent, dialog.TextWidth(longer));
  EXPECT_FALSE(presenter.changed());
}

TEST_F(DictionaryListPresenterTest, BeginWithAnEmptyListHasNoExtent) {
  presenter.Begin();
  EXPECT_TRUE(dialog.items.empty());
  // Begin sets the extent even without rows; the fake's -1 would show that it had not.
  EXPECT_EQ(dialog.extent, 0);
}

// Up on row 1 of x, y, z gives y, x, z with row 0 selected; up on the first row, down on the last
// and either without a selection change nothing. Deleting row 1 selects the z that moves into it,
// deleting the last row selects the one before, and deleting the only row leaves no selection.
// Delete counts as a change even when nothing was selected.
TEST_F(DictionaryListPresenterTest, EditCommandsFollowTheSelectionAndChangedRules) {
  enum Command { kUp, kDown, kDelete };
  using Items = std::vector<std::string>;
  struct Case {
    const char* name;
    Items items;
    int selected;
    Command command;
    Items after;
    int selectedAfter;
    bool changed;
  } cases[] = {
      {"up on first", {"x", "y", "z"}, 0, kUp, {"x", "y", "z"}, 0, false},
      {"up on second", {"x", "y", "z"}, 1, kUp, {"y", "x", "z"}, 0, true},
      {"up without selection", {"x", "y"}, -1, kUp, {"x", "y"}, -1, false},
      {"down on last", {"x", "y", "z"}, 2, kDown, {"x", "y", "z"}, 2, false},
      {"down on first", {"x", "y", "z"}, 0, kDown, {"y", "x", "z"}, 1, true},
      {"down without selection", {"x", "y"}, -1, kDown, {"x", "y"}, -1, false},
      {"delete middle", {"x", "y", "z"}, 1, kDelete, {"x", "z"}, 1, true},
      {"delete last", {"x", "y", "z"}, 2, kDelete, {"x", "y"}, 1, true},
      {"delete only", {"x"}, 0, kDelete, {}, -1, true},
      {"delete without selection", {"x", "y"}, -1, kDelete, {"x", "y"}, -1, true},
  };
  for (const Case& c : cases) {
    FakeDialog d;
    DictionaryListPresenter p(&d, &store);
    // Begin runs on the empty store, and the rows of the case are put in afterwards; so each case
    // starts unchanged, whatever its rows are.
    p.Begin();
    d.items = c.items;
    d.selected = c.selected;
    if (c.command == kUp) p.OnUp();
    if (c.command == kDown) p.OnDown();
    if (c.command == kDelete) p.OnDelete();
    EXPECT_EQ(d.items, c.after) << c.name;
    EXPECT_EQ(d.selected, c.selectedAfter) << c.name;
    EXPECT_EQ(p.changed(), c.changed) << c.name;
  }
}

TEST_F(DictionaryListPresenterTest, AddAppendsDuplicatesAndOnlyWidensTheExtent) {
  presenter.Begin();
  presenter.OnAdd();  // the user cancels the file-open dialog
  EXPECT_FALSE(presenter.changed());
  EXPECT_TRUE(dialog.items.empty());

  const std::string wide = "/a/very/long/path/to/a/dictionary/SKK-JISYO.L", narrow = "/b";
  // The same path is chosen twice, since a duplicate is to be added like any other.
  dialog.choices = {wide, narrow, wide};
  presenter.OnAdd();
  presenter.OnAdd();
  presenter.OnAdd();
  EXPECT_TRUE(presenter.changed());
  EXPECT_EQ(dialog.items, (std::vector<std::string>{wide, narrow, wide}));
  // The wide path has 45 bytes, hence 45*7+17 = 332 pixels; the 31 of "/b" in between must not
  // lower that.
  EXPECT_EQ(dialog.extent, dialog.TextWidth(wide));

  // Deleting the wide paths leaves the extent as it was.
  dialog.selected = 0;
  presenter.OnDelete();
  // After the first delete the rows are the narrow path and the second wide one, now in row 1.
  dialog.selected = 1;
  presenter.OnDelete();
  EXPECT_EQ(dialog.items, (std::vector<std::string>{narrow}));
  EXPECT_EQ(dialog.extent, dialog.TextWidth(wide));
}

// A typed entry is added without the spaces around it and the field empties; a blank one adds
// nothing, and one the settings file cannot hold stays in the field after the warning.
TEST_F(DictionaryListPresenterTest, TypedEntriesJoinTheListAndRemoteOnesAreKept) {
  std::string a = Write("a", Entries("a"));
  const std::string server = "skkserv://127.0.0.1:1179";
  const std::string web = "https://www.google.com/transliterate?langpair=ja-Hira|ja&text=";
  MakeCurrent({a, server});
  presenter.Begin();
  EXPECT_EQ(dialog.items, (std::vector<std::string>{a, server}));
  // Neither an empty field nor one of spaces and tabs counts as a change, and neither opens a box.
  for (const char* blank : {"", "  \t "}) {
    dialog.typed = blank;
    presenter.OnAddTyped();
  }
  EXPECT_FALSE(presenter.changed());
  dialog.typed = "  " + web + " ";
  presenter.OnAddTyped();
  EXPECT_EQ(dialog.typed, "");
  // The line break would split the entry over two lines of the settings file, so it is refused and
  // left for the user to correct.
  dialog.typed = "/dict/a\nb";
  presenter.OnAddTyped();
  EXPECT_EQ(dialog.typed, "/dict/a\nb");
  // The one box is the warning for the refused entry; the blank ones and the web address gave
  // none.
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(dialog.items, (std::vector<std::string>{a, server, web}));
  // No dictionary file stands behind the two remote entries, yet OK accepts them and keeps them in
  // their places.
  presenter.OnOk();
  EXPECT_TRUE(dialog.ended);
  EXPECT_EQ(CurrentPaths(), (std::vector<std::string>{a, server, web}));
}

TEST_F(DictionaryListPresenterTest, AddRefusesAPathTheSettingsFileCannotHold) {
  // A \n is refused wherever it stands, a \r only at the end: "/dict/a\rb" fits.
  struct Case {
    std::string path;
    bool fits;
  } cases[] = {
      {"/dict/a\nb", false}, {"/dict/a\r", false},  {"\n", false},
      {"/dict/a\rb", true},  {"/dict/jisyo", true},
  };
  for (const Case& c : cases) EXPECT_EQ(PathFitsSettingsLine(c.path), c.fits) << c.path;

  // The same rule applied to the file chooser: the refused path adds no row, does not count as a
  // change and is named in the warning.
  presenter.Begin();
  dialog.choices = {"/dict/a\nb"};
  presenter.OnAdd();
  EXPECT_TRUE(dialog.items.empty());
  EXPECT_FALSE(presenter.changed());
  EXPECT_EQ(
      boxes,
      (std::vector<Box>{{"改行を含むパスは設定ファイルに保存できません\n/dict/a\nb", "警告"}}));
}

TEST_F(DictionaryListPresenterTest, OkWithoutChangesReopensAndRebuildsAnEditedIndex) {
  std::string path = Write("jisyo", Entries("a"));
  MakeCurrent({path});
  presenter.Begin();
  // Edited while the dialog is open: a new entry and an older last-write time than the index.
  Write("jisyo", Entries("b"));
  // Leaves the access time alone and sets the modification time far back. A check that only asked
  // whether the file is newer than its index would miss this edit.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  // Reset after the list was first opened, so the count below is that of OK alone.
  ResetDictionaryOpenCounters();
  presenter.OnOk();
  EXPECT_TRUE(dialog.ended);
  EXPECT_TRUE(boxes.empty());
  // One scan means that the index was built anew from the edited file, though no row of the dialog
  // had changed.
  EXPECT_EQ(GetDictionaryOpenCounters().scans, 1);
  ASSERT_EQ(CurrentOpen(), (std::vector<bool>{true}));
  EXPECT_EQ(FirstAnswer("b"), "/b");  // the reply adds the final "/"
  EXPECT_EQ(FirstAnswer("a"), "");
}

// An unchanged dictionary stays open through OK: it is neither scanned nor read again.
TEST_F(DictionaryListPresenterTest, OkKeepsUnchangedDictionariesOpen) {
  std::string a = Write("a", Entries("a")), b = Write("b", Entries("b"));
  MakeCurrent({a});
  // The address of the open source; finding the same one after OK shows that the dictionary was
  // carried over, not opened again.
  const Source* before = store.Current()->entries[0].source.get();
  presenter.Begin();
  dialog.choices = {b};
  presenter.OnAdd();
  ResetDictionaryOpenCounters();
  presenter.OnOk();
  EXPECT_TRUE(dialog.ended);
  EXPECT_EQ(CurrentPaths(), (std::vector<std::string>{a, b}));
  EXPECT_EQ(store.Current()->entries[0].source.get(), before);
  DictionaryOpenCounters counters = GetDictionaryOpenCounters();
  // Opening a dictionary counts as a scan or as an index read, so the sum is 1 for the added file;
  // opening the first again would make it 2.
  EXPECT_EQ(counters.scans + counters.indexReads, 1) << "only the added dictionary is opened";
}

// One bad file among good ones does not stop OK: its path is kept in its place without an open
// dictionary, it is warned of, and the dialog ends.
TEST_F(DictionaryListPresenterTest, OkWithChangesReplacesTheCurrentListKeepingBadPaths) {
  std::string good = Write("good", Entries("a")), bad = Write("bad", "not a dictionary\n");
  std::string other = Write("other", Entries("b"));
  MakeCurrent({good});
  presenter.Begin();
  dialog.choices = {bad, other};
  presenter.OnAdd();
  presenter.OnAdd();
  presenter.OnOk();
  EXPECT_TRUE(dialog.ended);
  EXPECT_EQ(CurrentPaths(), (std::vector<std::string>{good, bad, other}));
  EXPECT_EQ(CurrentOpen(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(boxes, (std::vector<Box>{{"SKK の辞書ではありません\n" + bad, "警告"}}));
}

TEST_F(DictionaryListPresenterTest, OkWithOnlyBadFilesStaysOpenUntilCancelled) {
  std::string good = Write("good", Entries("a"));
  std::string bad1 = Write("bad1", "x\n"), bad2 = dir + "/missing";
  MakeCurrent({good});
  SnapshotRef before = store.Current();
  presenter.Begin();
  dialog.selected = 0;
  // Takes the only good dictionary out of the rows, so that nothing OK is asked to open can
  // answer.
  presenter.OnDelete();
  dialog.choices = {bad1, bad2};
  presenter.OnAdd();
  presenter.OnAdd();
  presenter.OnOk();
  EXPECT_FALSE(dialog.ended);
  // One warning for each bad path in list order, each with its own reason, and the error last.
  EXPECT_EQ(boxes, (std::vector<Box>{{"SKK の辞書ではありません\n" + bad1, "警告"},
                                     {"辞書ファイルがありません\n" + bad2, "警告"},
                                     {"SKK の辞書が一つもありません", "エラー"}}));
  EXPECT_EQ(store.Current(), before) << "the list that answers was not replaced";

  // Emptied so that the check below sees only boxes that cancelling itself would open.
  boxes.clear();
  presenter.OnCancel();
  EXPECT_TRUE(dialog.ended);
  EXPECT_TRUE(boxes.empty());
  // The good dictionary, deleted only in the dialog, is still the store's list.
  EXPECT_EQ(CurrentPaths(), std::vector<std::string>{good});
}

// A dictionary gone from its path since it opened goes on answering from its open file; OK
// warns of it once and ends the dialog, since the list still answers.
TEST_F(DictionaryListPresenterTest, OkWithoutChangesWarnsOfAGoneDictionaryThatStillAnswers) {
  // Its directory is moved away, which leaves the open file itself untouched.
  std::filesystem::create_directory(dir + "/sub");
  std::string path = Write("sub/jisyo", Entries("a"));
  MakeCurrent({path});
  presenter.Begin();
  // From here on the path leads nowhere, while the file the store opened still exists under the
  // other directory.
  std::filesystem::rename(dir + "/sub", dir + "/moved");
  presenter.OnOk();
  EXPECT_TRUE(dialog.ended);
  EXPECT_EQ(boxes, (std::vector<Box>{{"辞書ファイルがありません\n" + path, "警告"}}));
  // The answer comes from the file opened before the move, as its path can no longer be opened.
  EXPECT_EQ(FirstAnswer("a"), "/a");
}

// A dictionary that never opened is warned of once, when it is listed; a later OK that finds it
// as it was shows the error alone, and the dialog stays open.
TEST_F(DictionaryListPresenterTest, OkWithoutChangesStaysOpenWhenNothingAnswers) {
  std::string missing = dir + "/missing";
  MakeCurrent({missing});
  presenter.Begin();
  presenter.OnOk();
  EXPECT_FALSE(dialog.ended);
  // Only the error is shown; a second warning about the missing file would make two boxes.
  EXPECT_EQ(boxes, (std::vector<Box>{{"SKK の辞書が一つもありません", "エラー"}}));
  EXPECT_EQ(CurrentPaths(), std::vector<std::string>{missing});
}

// A list the user emptied is a valid choice and differs from one whose entries all fail: OK ends
// the dialog without an error and the store is left with no paths.
TEST_F(DictionaryListPresenterTest, OkWithAnEmptiedListAcceptsIt) {
  MakeCurrent({Write("jisyo", Entries("a"))});
  presenter.Begin();
  dialog.selected = 0;
  presenter.OnDelete();
  presenter.OnOk();
  EXPECT_TRUE(dialog.ended);
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(CurrentPaths().empty());
}

TEST_F(DictionaryListPresenterTest, CancelLeavesTheListAsItWas) {
  std::string good = Write("good", Entries("a")), missing = dir + "/missing";
  // One path opens and one does not. If cancelling opened the list again, the missing one could
  // bring up a warning, which the check for no boxes would catch.
  MakeCurrent({good, missing});
  SnapshotRef before = store.Current();
  presenter.Begin();
  dialog.selected = 0;
  presenter.OnDelete();
  // With the delete above this leaves two edits pending, a removal and an addition, and cancelling
  // has to drop both.
  dialog.choices = {Write("other", Entries("b"))};
  presenter.OnAdd();
  presenter.OnCancel();
  EXPECT_TRUE(dialog.ended);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(store.Current(), before) << "nothing was opened again";
}

}  // namespace

}  // namespace kanadamari

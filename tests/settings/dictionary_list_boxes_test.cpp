/*
 * Checks what LoadDictionaries tells the user and the log when dictionaries do not open, and
 * whether the list still answers afterwards. The fixture installs its own message box handler and
 * diagnostic sink, so each box lands in boxes and each log line in logged, in the order raised.
 * The tests compare boxes as a whole vector, so an extra or misplaced box fails as surely as a
 * missing one. Most failures come from real files; one test gives the store an opener that fails
 * on demand.
 */
#include "settings/dictionary_list_boxes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/log.h"
#include "settings/message_box.h"
#include "tests/support/temp_dir.h"

namespace kanadamari {

namespace {

// One message box as the handler received it. The owner is compared as a pointer along with both
// texts, so a box raised for the wrong owner fails too.
struct Box {
  void* owner;
  std::string text;
  std::string caption;
  bool operator==(const Box&) const = default;
};

class DictionaryListBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageBoxHandler([this](void* owner, const std::string& text, const std::string& caption) {
      boxes.push_back({owner, text, caption});
    });
    SetDiagnosticSink([this](const std::string& message, long) { logged.push_back(message); });
    good = dir.Write("good", ";; okuri-ari entries.\n;; okuri-nasi entries.\na /A/\n");
    bad = dir.Write("bad", "not a dictionary\n");
    // The directory exists and the file does not, so opening fails for that one reason.
    missing = dir.path() + "/missing";
  }
  void TearDown() override {
    // Both callbacks hold a pointer to this fixture. Left in place, they would write into
    // destroyed vectors at the next message.
    SetMessageBoxHandler(nullptr);
    SetDiagnosticSink(nullptr);
  }
  // Builds the expected warning: the reason on the first line and the dictionary's path, uncut, on
  // the second.
  static Box Warning(const std::string& reason, const std::string& path) {
    return {&owner, reason + "\n" + path, "警告"};
  }
  // Stands for the owning window; its address is what matters. It is static because the static
  // Warning uses it.
  static inline int owner = 0;
  // Expected after the warnings when no dictionary of a list answers.
  const Box error{&owner, "SKK の辞書が一つもありません", "エラー"};
  TempDir dir;
  std::string good, bad, missing;
  std::vector<Box> boxes;
  std::vector<std::string> logged;
};

TEST_F(DictionaryListBoxesTest, LoadingWarnsOfEachFailureAndOfTheTotalOne) {
  const std::string notSkk = "SKK の辞書ではありません", noFile = "辞書ファイルがありません";
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    // Holds back the boxes, not the log lines.
    bool silent;
    // The expected result, which is true for the empty list as well, although there is no
    // dictionary in it to answer.
    bool answers;
    std::vector<Box> boxes;
  } cases[] = {
      {"empty list", {}, false, true, {}},
      {"second missing", {good, missing, good}, false, true, {Warning(noFile, missing)}},
      {"not a dictionary", {bad, good}, false, true, {Warning(notSkk, bad)}},
      {"all fail",
       {missing, bad},
       false,
       false,
       {Warning(noFile, missing), Warning(notSkk, bad), error}},
      {"silent", {missing, bad}, true, false, {}},
      {"silent with one good", {missing, good}, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    logged.clear();
    // A new store for each row: one used before could go on answering from a version it opened
    // earlier.
    DictionaryStore store;
    EXPECT_EQ(LoadDictionaries(&owner, &store, c.paths, c.silent), c.answers);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(store.Texts(), c.paths) << "a list of which nothing answers is still the store's";
    // Silent or not, each dictionary that does not answer is logged once, in English.
    std::size_t failures = 0;
    // Of the paths in the table just good opens, so each other path adds 1: {good, missing, good}
    // gives 1 and {missing, bad} gives 2.
    for (const std::string& path : c.paths) failures += path != good;
    EXPECT_EQ(logged.size(), failures);
  }
}

// Each reason a dictionary does not open, in plain words: Japanese in the box, English in the
// log, with no code of the system in either.
TEST_F(DictionaryListBoxesTest, EachOpenFailureIsNamedInPlainWords) {
  // What each made-up path fails with. The second value is an errno and is filled in for kSystem,
  // here EMFILE; the other reasons leave it 0.
  static const std::map<std::string, OpenError> failures = {
      {"/d/missing", {OpenFailure::kNoSuchFile, 0}},
      {"/d/private", {OpenFailure::kPermissionDenied, 0}},
      {"/d/folder", {OpenFailure::kDirectory, 0}},
      {"/d/fifo", {OpenFailure::kNotRegularFile, 0}},
      {"/d/text", {OpenFailure::kNotSkkDictionary, 0}},
      {"/d/SKK-JISYO.L.cdb", {OpenFailure::kDamagedCdb, 0}},
      {"/d/many", {OpenFailure::kSystem, EMFILE}},
      {"https://web", {OpenFailure::kNoHttpLibrary, 0}},
  };
  struct Case {
    std::string path;
    std::string box;  // the reason's line
    std::string log;  // the reason's words
  } cases[] = {
      {"/d/missing", "辞書ファイルがありません", "no such file"},
      {"/d/private", "辞書ファイルを読む権限がありません", "permission denied"},
      {"/d/folder", "辞書ではなくディレクトリです", "a directory, not a dictionary"},
      {"/d/fifo", "辞書が通常のファイルではありません", "not a regular file"},
      {"/d/text", "SKK の辞書ではありません", "not an SKK dictionary"},
      {"/d/SKK-JISYO.L.cdb", "cdb ファイルが壊れています", "a damaged cdb file"},
      {"/d/many", "辞書ファイルを開けません", "too many open files"},
      {"https://web",
       "変換サービスに使う libcurl を読み込めません (Debian のパッケージ libcurl4t64 または "
       "libcurl4 を入れてください)",
       "libcurl does not load (install the Debian package libcurl4t64 or libcurl4)"},
  };
  // This opener stands in for file and network access, so reasons that are hard to bring about can
  // be tested. at throws for an unknown path, so each path in cases needs an entry in failures.
  DictionaryStore store([](const std::string& path, OpenError* error) {
    *error = failures.at(path);
    // The null source tells the store that opening failed; the error filled in above says why.
    return std::shared_ptr<const Source>();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    boxes.clear();
    logged.clear();
    EXPECT_FALSE(LoadDictionaries(&owner, &store, {c.path}, false));
    // With one dictionary in the list its failure is also the total one, so the general error box
    // follows the warning in every row.
    EXPECT_EQ(boxes, (std::vector<Box>{Warning(c.box, c.path), error}));
    ASSERT_EQ(logged.size(), 1u);
    // "not served" is the ending for a dictionary with no earlier version to fall back on, as in
    // "/d/missing: no such file; not served".
    EXPECT_EQ(logged[0], c.path + ": " + c.log + "; not served");
  }
}

// A dictionary that answered and then does not reopen is warned of with the reason; it goes on
// answering from the version opened before, so the list still answers.
TEST_F(DictionaryListBoxesTest, AFailedReopenWarnsAndKeepsAnswering) {
  // Its directory is moved away, which leaves the open file itself untouched.
  ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0700), 0);
  // The two headings without any entry are enough for the file to open as a dictionary.
  std::string inside = dir.Write("sub/good", ";; okuri-ari entries.\n;; okuri-nasi entries.\n");
  DictionaryStore store;
  ASSERT_TRUE(LoadDictionaries(&owner, &store, {inside}, false));
  ASSERT_TRUE(boxes.empty());
  ASSERT_EQ(::rename((dir.path() + "/sub").c_str(), (dir.path() + "/moved").c_str()), 0);
  // The same store and path as before. The result is true because the version from the first load
  // still answers, and for that reason no error box follows the warning.
  EXPECT_TRUE(LoadDictionaries(&owner, &store, {inside}, false));
  EXPECT_EQ(boxes, (std::vector<Box>{Warning("辞書ファイルがありません", inside)}));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], inside + ": no such file; still serving the version opened before");
  // Counts the dictionaries that answer, and the one whose reopen failed is still among them.
  EXPECT_EQ(store.Current()->Answering(), 1);
}

TEST_F(DictionaryListBoxesTest, WarningHoldsTheWholeLongPath) {
  // Five names of 200 letters make the path over 1000 bytes long, while each name stays below the
  // usual limit of 255 bytes. Opening therefore fails as a missing file and not as a name that is
  // too long.
  std::string longMissing = dir.path() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') +
                            "/" + std::string(200, 'c') + "/" + std::string(200, 'd') + "/" +
                            std::string(200, 'e') + "/SKK-JISYO";
  DictionaryStore store;
  EXPECT_FALSE(LoadDictionaries(&owner, &store, {longMissing}, false));
  EXPECT_EQ(boxes, (std::vector<Box>{Warning("辞書ファイルがありません", longMissing), error}));
}

}  // namespace

}  // namespace kanadamari

#include "settings/dictionary_list_boxes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "settings/message_box.h"
#include "tests/support/temp_dir.h"

namespace {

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
    SetDiagnosticSink([](const std::string&, long) {});
    good = dir.Write("good", ";; okuri-ari entries.\n;; okuri-nasi entries.\na /A/\n");
    bad = dir.Write("bad", "not a dictionary\n");
    missing = dir.path() + "/missing";
  }
  void TearDown() override {
    SetMessageBoxHandler(nullptr);
    SetDiagnosticSink(nullptr);
  }
  DictionaryNode* ListOf(const std::vector<std::string>& paths) {
    DictionaryNode* list = nullptr;
    for (const std::string& p : paths) list = AppendDictionary(list, p);
    return list;
  }
  static Box Warning(const std::string& path) {
    return {&owner, "SKK の辞書ではありません\n" + path, "警告"};
  }
  static inline int owner = 0;
  const Box error{&owner, "SKK の辞書が一つもありません", "エラー"};
  TempDir dir;
  std::string good, bad, missing;
  std::vector<Box> boxes;
};

TEST_F(DictionaryListBoxesTest, LoadingWarnsOfEachFailureAndOfTheTotalOne) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool silent;
    int result;
    std::vector<Box> boxes;
  } cases[] = {
      {"empty list", {}, false, 0, {}},
      {"second missing", {good, missing, good}, false, 0, {Warning(missing)}},
      {"not a dictionary", {bad, good}, false, 0, {Warning(bad)}},
      {"all missing", {missing, bad}, false, 1, {Warning(missing), Warning(bad), error}},
      {"silent", {missing, bad}, true, 1, {}},
      {"silent with one good", {missing, good}, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes.clear();
    DictionaryNode* list = ListOf(c.paths);
    EXPECT_EQ(LoadDictionaries(&owner, list, c.silent), c.result);
    EXPECT_EQ(boxes, c.boxes);
    DestroyDictionaryList(list);
  }
}

TEST_F(DictionaryListBoxesTest, WarningHoldsTheWholeLongPath) {
  std::string longMissing = dir.path() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') +
                            "/" + std::string(200, 'c') + "/" + std::string(200, 'd') + "/" +
                            std::string(200, 'e') + "/SKK-JISYO";
  DictionaryNode* list = ListOf({longMissing});
  EXPECT_EQ(LoadDictionaries(&owner, list, false), 1);
  EXPECT_EQ(boxes, (std::vector<Box>{Warning(longMissing), error}));
  DestroyDictionaryList(list);
}

}  // namespace

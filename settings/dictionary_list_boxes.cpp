#include "settings/dictionary_list_boxes.h"

#include <string>

#include "settings/message_box.h"

namespace {

constexpr char kNotDictionaryText[] = "SKK の辞書ではありません\n";
constexpr char kWarningCaption[] = "警告";
constexpr char kNoDictionaryText[] = "SKK の辞書が一つもありません";
constexpr char kErrorCaption[] = "エラー";

}  // namespace

void ShowDictionaryListBoxes(void* owner, const DictionaryListOpening& opening) {
  for (const DictionaryOpenFailure& failure : opening.failures) {
    ShowMessageBox(owner, kNotDictionaryText + failure.path, kWarningCaption);
  }
  if (opening.status == 1) ShowMessageBox(owner, kNoDictionaryText, kErrorCaption);
}

int LoadDictionaries(void* owner, DictionaryNode* list, bool silent) {
  DictionaryListOpening opening = OpenDictionaryList(list);
  if (!silent) ShowDictionaryListBoxes(owner, opening);
  return opening.status;
}

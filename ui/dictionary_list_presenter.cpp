#include "ui/dictionary_list_presenter.h"

#include <vector>

#include "dict/dictionary_list.h"
#include "settings/dictionary_list_boxes.h"
#include "settings/message_box.h"

namespace {

std::vector<std::string> CloseCurrentDictionaries() {
  std::vector<std::string> paths = CurrentDictionaryPaths();
  CloseDictionaries(CurrentDictionaryList());  // takes the lock itself
  return paths;
}

}  // namespace

bool PathFitsSettingsLine(const std::string& path) {
  if (path.find('\n') != std::string::npos) return false;
  return path.empty() || path.back() != '\r';
}

void DictionaryListPresenter::Begin() {
  changed_ = false;
  widest_ = 0;
  for (const std::string& path : CloseCurrentDictionaries()) {
    view_->Insert(view_->Count(), path);
    int width = view_->TextWidth(path);
    if (width > widest_) widest_ = width;
  }
  view_->SetHorizontalExtent(widest_);
}

void DictionaryListPresenter::OnAdd() {
  std::string path;
  if (!view_->ChooseFile(&path)) return;
  if (!PathFitsSettingsLine(path)) {
    ShowMessageBox(view_->Owner(), "改行を含むパスは設定ファイルに保存できません\n" + path, "警告");
    return;
  }
  changed_ = true;
  view_->Insert(view_->Count(), path);
  int width = view_->TextWidth(path);
  if (width > widest_) widest_ = width;
  view_->SetHorizontalExtent(widest_);
}

void DictionaryListPresenter::OnDelete() {
  changed_ = true;
  int row = view_->Selected();
  if (row < 0) return;
  view_->Remove(row);
  int count = view_->Count();
  if (count > 0) view_->Select(row < count ? row : count - 1);
}

void DictionaryListPresenter::OnUp() {
  int row = view_->Selected();
  if (row <= 0) return;
  changed_ = true;
  std::string text = view_->Text(row);
  view_->Remove(row);
  view_->Insert(row - 1, text);
  view_->Select(row - 1);
}

void DictionaryListPresenter::OnDown() {
  int row = view_->Selected();
  if (row < 0 || row >= view_->Count() - 1) return;
  changed_ = true;
  std::string text = view_->Text(row);
  view_->Remove(row);
  view_->Insert(row + 1, text);
  view_->Select(row + 1);
}

void DictionaryListPresenter::OnOk() {
  if (changed_) {
    if (ApplyListBox() == 1) return;
  } else if (LoadDictionaries(view_->Owner(), CurrentDictionaryList(), false) == 1) {
    return;
  }
  view_->EndDialog();
}

void DictionaryListPresenter::OnCancel() {
  LoadDictionaries(view_->Owner(), CurrentDictionaryList(), true);
  view_->EndDialog();
}

int DictionaryListPresenter::ApplyListBox() {
  DictionaryNode* list = nullptr;
  for (int row = 0; row < view_->Count(); ++row) list = AppendDictionary(list, view_->Text(row));
  if (LoadDictionaries(view_->Owner(), list, false) == 1) {
    DestroyDictionaryList(list);
    return 1;
  }
  // Unreachable from the server once replaced, so it is released outside the lock.
  DestroyDictionaryList(SwapCurrentDictionaryList(list));
  return 0;
}

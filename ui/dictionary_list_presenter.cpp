/*
 * Carries out the dialog's commands on the view's rows and hands the result to the store on OK.
 * Until then the edits live only in the view, and changed_ decides whether OnOk() takes those rows
 * or the store's current texts. Begin() has to run first, on an empty view, because it appends
 * rows without clearing old ones.
 */
#include "ui/dictionary_list_presenter.h"

#include <vector>

#include "dict/dictionary_store.h"
#include "settings/dictionary_list_boxes.h"
#include "settings/message_box.h"

namespace kanadamari {

bool PathFitsSettingsLine(const std::string& path) {
  if (path.find('\n') != std::string::npos) return false;
  return path.empty() || path.back() != '\r';
}

void DictionaryListPresenter::Begin() {
  changed_ = false;
  widest_ = 0;
  for (const std::string& text : store_->Texts()) Show(text);
  view_->SetHorizontalExtent(widest_);
}

void DictionaryListPresenter::Show(const std::string& text) {
  view_->Insert(view_->Count(), text);
  int width = view_->TextWidth(text);
  // Grows only: deleting the longest row leaves the extent as it was until Begin() starts again.
  if (width > widest_) widest_ = width;
}

bool DictionaryListPresenter::Append(const std::string& text) {
  if (!PathFitsSettingsLine(text)) {
    ShowMessageBox(view_->Owner(), "改行を含むパスは設定ファイルに保存できません\n" + text, "警告");
    return false;
  }
  changed_ = true;
  Show(text);
  view_->SetHorizontalExtent(widest_);
  return true;
}

void DictionaryListPresenter::OnAdd() {
  std::string path;
  if (view_->ChooseFile(&path)) Append(path);
}

void DictionaryListPresenter::OnAddTyped() {
  std::string text = view_->TypedEntry();
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return;
  // "  a b " has first 2 and last 4, so 4 - 2 + 1 = 3 characters remain: "a b", with the inner
  // space kept.
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  // A refused entry stays in the field, so the user can correct it.
  if (Append(text)) view_->ClearTypedEntry();
}

void DictionaryListPresenter::OnDelete() {
  changed_ = true;
  int row = view_->Selected();
  if (row < 0) return;
  view_->Remove(row);
  int count = view_->Count();
  // The selection stays at the same index, or moves to the new last row: deleting row 2 of 3
  // leaves count 2 and selects row 1.
  if (count > 0) view_->Select(row < count ? row : count - 1);
}

void DictionaryListPresenter::OnUp() {
  int row = view_->Selected();
  if (row <= 0) return;
  changed_ = true;
  std::string text = view_->Text(row);
  view_->Remove(row);
  // With the row already removed, row - 1 is the final index of the text. The new item is not
  // relied on to be selected, hence the Select() after it.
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
  std::vector<std::string> texts;
  if (changed_) {
    for (int row = 0; row < view_->Count(); ++row) texts.push_back(view_->Text(row));
  } else {
    texts = store_->Texts();  // changed by a reload signal meanwhile, it is taken as it is now
  }
  // On failure the dialog stays open with its rows and changed_ intact, so the user can edit
  // further or cancel.
  if (!ReplaceDictionaries(view_->Owner(), store_, texts)) return;
  view_->EndDialog();
}

void DictionaryListPresenter::OnCancel() {
  view_->EndDialog();
}

}  // namespace kanadamari

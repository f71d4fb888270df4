#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "ui/dialog_units.h"
#include "ui/dictionary_list_presenter.h"
#include "ui/file_chooser.h"

class QLineEdit;

namespace kanadamari {

class ListBox;

// The modal dictionary list editor of `store`'s list, which goes on answering while it is open;
// it ends through OK (when the list loads), Cancel, Escape or the close box.
class DictionaryListDialog : public QDialog, public DictionaryListView {
 public:
  using FileChooser = std::function<bool(QWidget* owner, std::string* path)>;

  // `chooser` picks the file to add (the window passes one that remembers its directory).
  DictionaryListDialog(QWidget* owner, DictionaryStore* store, FileChooser chooser);

  DictionaryListPresenter& presenter() { return presenter_; }
  ListBox* listBox() { return listBox_; }
  QLineEdit* entryField() { return entryField_; }

  // OK and Cancel go to the presenter, which decides whether the dialog ends.
  void accept() override { presenter_.OnOk(); }
  void reject() override { presenter_.OnCancel(); }

  // DictionaryListView
  int Count() const override;
  std::string Text(int row) const override;
  void Insert(int row, const std::string& text) override;
  void Remove(int row) override;
  int Selected() const override;
  void Select(int row) override;
  void SetHorizontalExtent(int pixels) override;
  int TextWidth(const std::string& text) const override;
  bool ChooseFile(std::string* path) override { return chooser_(this, path); }
  std::string TypedEntry() const override;
  void ClearTypedEntry() override;
  void* Owner() override { return static_cast<QWidget*>(this); }
  void EndDialog() override { done(0); }

 private:
  void AddButton(int id, const char* text, const DialogRect& rect,
                 void (DictionaryListPresenter::*command)());

  DictionaryListPresenter presenter_;
  FileChooser chooser_;
  BaseUnits base_;
  ListBox* listBox_ = nullptr;
  QLineEdit* entryField_ = nullptr;
};

}  // namespace kanadamari

#pragma once

#include <string>
#include <vector>

namespace kanadamari {

class DictionaryStore;

// The decisions of the dictionary list dialog, free of any toolkit. While the dialog is open the
// store's list goes on answering; OK makes the edited list the store's (if it is empty or one of
// its dictionaries answers) or reloads the unchanged one; Cancel leaves the store alone.

// The dialog as the presenter sees it: a list box of paths plus the dialog's own services.
class DictionaryListView {
 public:
  virtual ~DictionaryListView() = default;
  virtual int Count() const = 0;
  virtual std::string Text(int row) const = 0;
  virtual void Insert(int row, const std::string& text) = 0;  // row == Count() appends
  virtual void Remove(int row) = 0;
  virtual int Selected() const = 0;  // -1 without a selection
  virtual void Select(int row) = 0;
  // How far the list box scrolls horizontally, in pixels.
  virtual void SetHorizontalExtent(int pixels) = 0;
  // The width a path needs in the list box, vertical scroll bar included.
  virtual int TextWidth(const std::string& text) const = 0;
  // The file-open dialog: true with the chosen path, false when the user cancelled.
  virtual bool ChooseFile(std::string* path) = 0;
  // The text of the field beside the file chooser, where an entry can be typed (a path, or a
  // remote entry such as "skkserv://HOST:PORT"), and emptying it.
  virtual std::string TypedEntry() const = 0;
  virtual void ClearTypedEntry() = 0;
  virtual void* Owner() = 0;  // owner of the message boxes
  virtual void EndDialog() = 0;
};

class DictionaryListPresenter {
 public:
  // `store` outlives the presenter.
  DictionaryListPresenter(DictionaryListView* view, DictionaryStore* store)
      : view_(view), store_(store) {}

  // Shows the texts of the store's list.
  void Begin();

  void OnAdd();
  // Appends the typed entry, without the spaces around it, and empties the field; an empty field
  // adds nothing.
  void OnAddTyped();
  void OnDelete();
  void OnUp();
  void OnDown();
  // Loads the edited list (or, without edits, the store's own, so that files changed meanwhile
  // are reopened), with its boxes; it replaces the store's and the dialog ends, unless nothing
  // of a non-empty list answers: the list before then goes on answering.
  void OnOk();
  // Cancel and the close box: ends the dialog; the store's list is as it was.
  void OnCancel();

  bool changed() const { return changed_; }
  int widest() const { return widest_; }

 private:
  void Show(const std::string& text);
  // Appends `text` to the list; false, after a warning, when the settings file cannot hold it.
  bool Append(const std::string& text);

  DictionaryListView* view_;
  DictionaryStore* store_;
  int widest_ = 0;
  bool changed_ = false;
};

// True when `path` can be stored as one line of the settings file: no newline, and no carriage
// return at its end (the reader strips those).
bool PathFitsSettingsLine(const std::string& path);

}  // namespace kanadamari

#pragma once

#include <string>

// The decisions of the dictionary list dialog, free of any toolkit. While the dialog is open every
// dictionary of the current list is closed; when it ends, the edited list replaces the current
// one (if it is empty or one of its dictionaries opens) or the current list is reopened.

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
  virtual void* Owner() = 0;  // owner of the message boxes
  virtual void EndDialog() = 0;
};

class DictionaryListPresenter {
 public:
  explicit DictionaryListPresenter(DictionaryListView* view) : view_(view) {}

  // Closes every dictionary of the current list and shows its paths.
  void Begin();

  void OnAdd();
  void OnDelete();
  void OnUp();
  void OnDown();
  // Loads the edited (or, without edits, the current) list; the dialog ends unless nothing opened.
  void OnOk();
  // Cancel and the close box: reopens the current list silently and ends the dialog.
  void OnCancel();

  // 0 when the list box's paths were loaded and became the current list, 1 when none of them
  // opened and the current list was kept.
  int ApplyListBox();

  bool changed() const { return changed_; }
  int widest() const { return widest_; }

 private:
  DictionaryListView* view_;
  int widest_ = 0;
  bool changed_ = false;
};

// True when `path` can be stored as one line of the settings file: no newline, and no carriage
// return at its end (the reader strips those).
bool PathFitsSettingsLine(const std::string& path);

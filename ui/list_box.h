#pragma once

#include <QListWidget>

namespace kanadamari {

// A list of paths whose horizontal scroll range is set by the owner (the widest path seen so
// far) rather than recomputed from the items, so deleting a wide path keeps the range.
class ListBox : public QListWidget {
 public:
  explicit ListBox(QWidget* parent = nullptr);

  void SetHorizontalExtent(int pixels);
  int horizontalExtent() const { return extent_; }

 protected:
  void updateGeometries() override;

 private:
  int extent_ = 0;
};

}  // namespace kanadamari

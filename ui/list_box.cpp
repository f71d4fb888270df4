/*
 * Keeps a list's horizontal scroll range on a pixel extent set by the owner, reapplied whenever Qt
 * recomputes the geometry.
 */
#include "ui/list_box.h"

#include <QScrollBar>

namespace kanadamari {

ListBox::ListBox(QWidget* parent) : QListWidget(parent) {
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setTextElideMode(Qt::ElideNone);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void ListBox::SetHorizontalExtent(int pixels) {
  extent_ = pixels;
  updateGeometries();
}

void ListBox::updateGeometries() {
  // The base class goes first, as it sets a range of its own; extent 500 in a 300 viewport then
  // gives 0 to 200.
  QListWidget::updateGeometries();
  int width = viewport()->width();
  horizontalScrollBar()->setPageStep(width);
  horizontalScrollBar()->setRange(0, qMax(0, extent_ - width));
}

}  // namespace kanadamari

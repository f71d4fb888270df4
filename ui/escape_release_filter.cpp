/*
 * Pairs an Escape release with the press in the same control, so that only a complete keystroke
 * runs the callback.
 */
#include "ui/escape_release_filter.h"

#include <QKeyEvent>

namespace kanadamari {

bool EscapeReleaseFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || key->isAutoRepeat()) return false;
  if (event->type() == QEvent::KeyPress) {
    pressedIn_ = watched;
    return false;
  }
  bool pressedHere = pressedIn_ == watched;
  // Cleared before the callback, so one press serves at most one release.
  pressedIn_ = nullptr;
  if (pressedHere) released_();
  return true;
}

}  // namespace kanadamari

/*
 * Builds a QIcon from compiled-in PNG files for a given icon number, registering the resources on
 * first use.
 */
#include "ui/icon_images.h"

#include "common/tray.h"

// Resources of a static library are registered by hand, outside any namespace.
static void RegisterIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace kanadamari {

QIcon IconImage(int iconId) {
  // A static initializer runs once, before any path below is looked up; the comma expression gives
  // the void call a value to store.
  static const bool registered = (RegisterIconResources(), true);
  (void)registered;
  QIcon icon;
  switch (iconId) {
    case kIconProgram:
      icon.addFile(":/kanadamari/icons/program-16.png", QSize(16, 16));
      icon.addFile(":/kanadamari/icons/program-32.png", QSize(32, 32));
      break;
    case kIconRunning:
      icon.addFile(":/kanadamari/icons/running.png", QSize(16, 16));
      break;
    case kIconStopped:
      icon.addFile(":/kanadamari/icons/stopped.png", QSize(16, 16));
      break;
    default:
      break;
  }
  return icon;
}

}  // namespace kanadamari

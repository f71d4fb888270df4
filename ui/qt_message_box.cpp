/*
 * Gives the settings code a way to show its messages as Qt boxes, falling back to the log when
 * there is no application object or the caller is on another thread, since widgets belong to the
 * UI thread.
 */
#include "ui/qt_message_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include "settings/message_box.h"

namespace kanadamari {

void InstallQtMessageBoxHandler() {
  SetMessageBoxHandler([](void* owner, const std::string& text, const std::string& caption) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
      LogBoxText(text, caption);
      return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, static_cast<QWidget*>(owner));
    box.exec();
  });
}

}  // namespace kanadamari

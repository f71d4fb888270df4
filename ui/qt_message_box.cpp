#include "ui/qt_message_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

#include "settings/message_box.h"

void InstallQtMessageBoxHandler() {
  SetMessageBoxHandler([](void* owner, const std::string& text, const std::string& caption) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) {
      std::fprintf(stderr, "kanadamari: %s: %s\n", caption.c_str(), text.c_str());
      return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok, static_cast<QWidget*>(owner));
    box.exec();
  });
}

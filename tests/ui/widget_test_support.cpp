/*
 * Builds SKK dictionary text, sends one request to a local server, and keeps modal dialogs from
 * blocking a test. Message boxes are recorded through a handler, while modal widgets are found by
 * a timer that keeps ticking inside their own event loop. AnswerModal only starts that timer and
 * returns, so AnswerTimedOut is read after the blocking call.
 */
#include "widget_test_support.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/unique_fd.h"
#include "settings/message_box.h"
#include "tests/support/loopback.h"

namespace kanadamari {

std::string DictionaryText(const std::vector<std::string>& readings) {
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (const std::string& reading : readings) text += reading + " /" + reading + "/\n";
  return text;
}

std::string AskServer(int port, const std::string& request) {
  UniqueFd fd = ConnectLoopback(static_cast<uint16_t>(port));
  return fd.Valid() ? AskLine(fd.Get(), request) : "";
}

BoxRecorder::BoxRecorder() {
  SetMessageBoxHandler([this](void*, const std::string& text, const std::string& caption) {
    boxes.push_back({text, caption});
  });
}

BoxRecorder::~BoxRecorder() {
  // The handler captures this, so it is removed before boxes is destroyed.
  SetMessageBoxHandler(nullptr);
}

namespace {
bool g_answerTimedOut = false;
}

void AnswerModal(std::function<void(QWidget* modal)> act, int failSafeMs) {
  g_answerTimedOut = false;
  auto* poll = new QTimer(qApp);
  auto* elapsed = new int(0);
  poll->setInterval(20);
  // Time is counted in ticks, not read from a clock: the default 10000 ms is 500 ticks of 20.
  QObject::connect(poll, &QTimer::timeout, poll, [poll, elapsed, act, failSafeMs] {
    QWidget* modal = QApplication::activeModalWidget();
    *elapsed += 20;
    if (modal != nullptr) {
      // Stopped before act runs, since act may enter an event loop of its own, where another tick
      // would call it again.
      poll->stop();
      act(modal);
    } else if (*elapsed < failSafeMs) {
      return;
    }
    if (modal == nullptr) g_answerTimedOut = true;
    poll->stop();
    poll->deleteLater();
    delete elapsed;
    // Whatever the action left open must not block the test.
    if (QWidget* still = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(still)) dialog->done(0);
    }
  });
  poll->start();
}

bool AnswerTimedOut() {
  return g_answerTimedOut;
}

}  // namespace kanadamari

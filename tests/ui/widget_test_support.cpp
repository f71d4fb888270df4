#include "widget_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/unique_fd.h"
#include "settings/message_box.h"
#include "tests/support/free_port.h"

std::string DictionaryText(const std::vector<std::string>& readings) {
  std::string text = ";; okuri-ari entries.\n;; okuri-nasi entries.\n";
  for (const std::string& reading : readings) text += reading + " /" + reading + "/\n";
  return text;
}

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

int FreeLoopbackPort() {
  uint16_t port = FreeTcpPort();
  return port == 0 ? -1 : port;
}

std::string AskServer(int port, const std::string& request) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return "";
  timeval timeout = {5, 0};
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address = Loopback(port);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  if (send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return "";
  }
  std::string reply;
  char byte;
  while (reply.size() < 65536 && recv(fd.Get(), &byte, 1, 0) == 1) {
    reply += byte;
    if (byte == '\n') break;
  }
  return reply;
}

BoxRecorder::BoxRecorder() {
  SetMessageBoxHandler([this](void*, const std::string& text, const std::string& caption) {
    boxes.push_back({text, caption});
  });
}

BoxRecorder::~BoxRecorder() {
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
  QObject::connect(poll, &QTimer::timeout, poll, [poll, elapsed, act, failSafeMs] {
    QWidget* modal = QApplication::activeModalWidget();
    *elapsed += 20;
    if (modal != nullptr) {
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

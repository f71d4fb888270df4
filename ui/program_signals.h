#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

// While it exists, SIGTERM, SIGINT and SIGHUP call `quit` on the UI thread (through a pipe
// written by the signal handler), so that logging out or a kill saves the settings like "終了".
// The previous handlers are restored when it is destroyed.
class QuitOnSignals : public QObject {
 public:
  explicit QuitOnSignals(std::function<void()> quit);
  ~QuitOnSignals() override;

  // False when the pipe or the handlers could not be set up (logged).
  bool installed() const { return notifier_ != nullptr; }

 private:
  std::function<void()> quit_;
  QSocketNotifier* notifier_ = nullptr;
};

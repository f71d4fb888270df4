#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace kanadamari {

// While it exists, SIGTERM and SIGINT call `quit` and SIGHUP calls `reload` on the UI thread
// (through a pipe written by the signal handler), so that logging out or a kill saves the
// settings like "終了", and a reload signal re-reads the dictionary list as the headless program
// does. The previous handlers are restored when it is destroyed.
class ProgramSignals : public QObject {
 public:
  ProgramSignals(std::function<void()> quit, std::function<void()> reload);
  ~ProgramSignals() override;

  // False when the pipe or the handlers could not be set up (logged).
  bool installed() const { return notifier_ != nullptr; }

 private:
  void OnReadable();

  std::function<void()> quit_;
  std::function<void()> reload_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kanadamari

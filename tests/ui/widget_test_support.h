#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

class QWidget;

namespace kanadamari {

// Shared by the widget suites: temporary files, the loopback server's client side, message box
// recording and answering a modal dialog without ever hanging.

// A small SKK dictionary holding each reading with itself as its one candidate.
std::string DictionaryText(const std::vector<std::string>& readings);

// Sends `request` to 127.0.0.1:port and returns the reply up to its newline ("" on failure).
// Bounded (tests/support/loopback.h).
std::string AskServer(int port, const std::string& request);

struct RecordedBox {
  std::string text, caption;
};
// Records every message box shown until destroyed.
class BoxRecorder {
 public:
  BoxRecorder();
  ~BoxRecorder();
  std::vector<RecordedBox> boxes;
};

// Runs `act` on the first modal widget that appears (polling on the event loop), or closes any
// modal widget after `failSafeMs` and reports that through AnswerTimedOut(). Start it before the
// call that blocks in a modal loop.
void AnswerModal(std::function<void(QWidget* modal)> act, int failSafeMs = 10000);
bool AnswerTimedOut();

}  // namespace kanadamari

#include "ui/instance_door_watch.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "common/instance_door.h"
#include "common/log.h"

namespace kanadamari {

namespace {

// A second launch writes its request at once; a client that does not is not waited for long.
constexpr int kRequestTimeoutMs = 500;

}  // namespace

InstanceDoorWatch::InstanceDoorWatch(const std::string& path, std::function<void()> show)
    : path_(path), show_(std::move(show)), door_(OpenInstanceDoor(path)) {
  if (!door_.Valid()) {
    LogDiagnostic(("cannot open " + path_ + ": a second launch cannot show this window").c_str(),
                  errno);
    return;
  }
  notifier_ = new QSocketNotifier(door_.Get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { OnKnock(); });
}

InstanceDoorWatch::~InstanceDoorWatch() {
  if (!door_.Valid()) return;
  delete notifier_;
  ::unlink(path_.c_str());
}

void InstanceDoorWatch::OnKnock() {
  UniqueFd client;
  if (!AcceptShowRequest(door_.Get(), kRequestTimeoutMs, &client)) return;
  show_();
  AnswerShown(client);
}

}  // namespace kanadamari

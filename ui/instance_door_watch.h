#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "common/unique_fd.h"

class QSocketNotifier;

namespace kanadamari {

// The running tray program's side of the instance door (common/instance_door.h): while it
// exists, a second launch's "show" request calls `show` on the UI thread and is answered once
// the window is up. Where the door cannot be opened one diagnostic is logged and a second launch
// then exits without raising the window.
class InstanceDoorWatch : public QObject {
 public:
  InstanceDoorWatch(const std::string& path, std::function<void()> show);
  ~InstanceDoorWatch() override;

 private:
  void OnKnock();

  std::string path_;
  std::function<void()> show_;
  UniqueFd door_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kanadamari

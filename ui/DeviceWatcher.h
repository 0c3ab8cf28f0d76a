#pragma once
// Device-change notification on the window's thread: the platform's watcher
// of the device root and the units' class folder, read when its descriptor
// becomes readable.
#include "platform/DeviceChangeWatcher.h"

#include <QObject>
#include <QSocketNotifier>

#include <functional>

class DeviceWatcher final : public QObject {
 public:
  DeviceWatcher(QString deviceRoot, QString classFolder, std::function<void()> changed, QObject* parent);

 private:
  platform::DeviceChangeWatcher watcher_;
  std::function<void()> changed_;
  QSocketNotifier notifier_;
};

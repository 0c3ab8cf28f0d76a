/*
 * Calls back on the window's thread when the unit source reports a change, and again after a
 * settling time if the source asks for one.
 */
#include "ui/DeviceWatcher.h"

DeviceWatcher::DeviceWatcher(const platform::Guid& classGuid, std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), watcher_(platform::ChosenUnitSource(), classGuid) {
  // Without a descriptor nothing is watched, and the callback is not called.
  if (watcher_.Fd() < 0) return;
  settle_.setSingleShot(true);
  connect(&settle_, &QTimer::timeout, this, [this] { Take(); });
  notifier_ = std::make_unique<QSocketNotifier>(watcher_.Fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Take(); });
}

void DeviceWatcher::Take() {
  if (!watcher_.TakeChanges()) return;
  changed_();
  // A negative limit means no further look. Otherwise the single-shot timer calls Take again,
  // restarting if already running.
  if (watcher_.WaitLimitMs() >= 0) settle_.start(watcher_.WaitLimitMs());
}

/*
 * Brings unit changes to the window's thread: the notifier and the one-shot timer both end in
 * Take, which calls back only if the watcher reports changes.
 */
#include "ui/qt/DeviceWatcher.h"

DeviceWatcher::DeviceWatcher(const platform::Guid& classGuid, std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)), watcher_(platform::ChosenUnitSource(), classGuid) {
  // Without a descriptor neither the notifier nor the timer is set up.
  if (watcher_.Signal() == platform::NO_WAITABLE) return;
  settle_.setSingleShot(true);
  connect(&settle_, &QTimer::timeout, this, [this] { Take(); });
  notifier_ = std::make_unique<QSocketNotifier>(static_cast<qintptr>(watcher_.Signal()), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Take(); });
}

void DeviceWatcher::Take() {
  if (!watcher_.TakeChanges()) return;
  changed_();
  // A negative limit asks for no further look.
  if (watcher_.WaitLimitMs() >= 0) settle_.start(watcher_.WaitLimitMs());
}

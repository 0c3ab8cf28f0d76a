#include "ui/DeviceWatcher.h"

#include <QFileInfo>

DeviceWatcher::DeviceWatcher(QString deviceRoot, QString classFolder, std::function<void()> changed,
                             QObject* parent)
    : QObject(parent), root_(std::move(deviceRoot)), classFolder_(std::move(classFolder)), changed_(std::move(changed)) {
  const platform::UnitSource source = platform::ChosenUnitSource();
  if (source.kind == platform::UnitSource::Kind::USB) {
    usbMonitor_ = std::make_unique<platform::UsbDeviceMonitor>(source);
    if (usbMonitor_->Descriptor() >= 0) {
      usbSettle_.setSingleShot(true);
      usbSettle_.setInterval(USB_SETTLE_MS);
      connect(&usbSettle_, &QTimer::timeout, this, [this] { changed_(); });
      usbNotifier_ = std::make_unique<QSocketNotifier>(usbMonitor_->Descriptor(), QSocketNotifier::Read);
      connect(usbNotifier_.get(), &QSocketNotifier::activated, this, [this] {
        if (!usbMonitor_->TakeEvents()) return;
        changed_();
        usbSettle_.start();
      });
    }
    return;
  }
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    Watch();
    changed_();
  });
  // A folder made or removed while unwatched is picked up here; inotify
  // drops a watch whose folder went away.
  recheck_.setInterval(RECHECK_INTERVAL_MS);
  connect(&recheck_, &QTimer::timeout, this, &DeviceWatcher::Watch);
  recheck_.start();
  Watch();
}

void DeviceWatcher::Watch() {
  bool added = false;
  for (const QString& folder : {root_, classFolder_}) {
    const bool watched = watcher_.directories().contains(folder);
    if (!watched && QFileInfo(folder).isDir()) added = watcher_.addPath(folder) || added;
  }
  if (added) changed_();
}

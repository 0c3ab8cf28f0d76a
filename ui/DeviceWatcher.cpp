#include "ui/DeviceWatcher.h"

#include <QFileInfo>

DeviceWatcher::DeviceWatcher(QString deviceRoot, QString classFolder, std::function<void()> changed,
                             QObject* parent)
    : QObject(parent), root_(std::move(deviceRoot)), classFolder_(std::move(classFolder)), changed_(std::move(changed)) {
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

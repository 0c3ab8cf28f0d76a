#include "ui/DeviceWatcher.h"

#include <QFile>

DeviceWatcher::DeviceWatcher(QString deviceRoot, QString classFolder, std::function<void()> changed,
                             QObject* parent)
    : QObject(parent),
      watcher_(QFile::encodeName(deviceRoot).toStdString(), QFile::encodeName(classFolder).toStdString()),
      changed_(std::move(changed)),
      notifier_(watcher_.Fd(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] {
    if (watcher_.TakeChanges()) changed_();
  });
}

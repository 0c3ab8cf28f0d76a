#pragma once
// Device-change notification: any change in the device root or the units'
// class folder counts. Folders that do not exist yet are watched for once
// they appear.
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <functional>

class DeviceWatcher final : public QObject {
 public:
  static constexpr int RECHECK_INTERVAL_MS = 500;

  DeviceWatcher(QString deviceRoot, QString classFolder, std::function<void()> changed, QObject* parent);

 private:
  void Watch();

  QString root_;
  QString classFolder_;
  std::function<void()> changed_;
  QFileSystemWatcher watcher_;
  QTimer recheck_;
};

#include "ui/DeviceWatcher.h"

#include <QFile>

DeviceWatcher::DeviceWatcher(QString deviceRoot, QString classFolder, std::function<void()> changed,
                             QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
  const platform::UnitSource source = platform::ChosenUnitSource();
  if (source.kind == platform::UnitSource::Kind::USB) {
    usbMonitor_ = std::make_unique<platform::UsbDeviceMonitor>(source);
    if (usbMonitor_->Descriptor() < 0) return;
    usbSettle_.setSingleShot(true);
    usbSettle_.setInterval(USB_SETTLE_MS);
    connect(&usbSettle_, &QTimer::timeout, this, [this] { changed_(); });
    notifier_ = std::make_unique<QSocketNotifier>(usbMonitor_->Descriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
      if (!usbMonitor_->TakeEvents()) return;
      changed_();
      usbSettle_.start();
    });
    return;
  }
  folderWatcher_ = std::make_unique<platform::DeviceChangeWatcher>(QFile::encodeName(deviceRoot).toStdString(),
                                                                   QFile::encodeName(classFolder).toStdString());
  notifier_ = std::make_unique<QSocketNotifier>(folderWatcher_->Fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    if (folderWatcher_->TakeChanges()) changed_();
  });
}

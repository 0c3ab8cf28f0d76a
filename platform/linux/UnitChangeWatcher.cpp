#include "platform/UnitChangeWatcher.h"

#include "platform/DeviceRoot.h"

namespace platform {

UnitChangeWatcher::UnitChangeWatcher(const UnitSource& source, const Guid& classGuid) {
  if (source.kind == UnitSource::Kind::USB)
    usb_ = std::make_unique<UsbDeviceMonitor>(source);
  else
    folders_ = std::make_unique<DeviceChangeWatcher>(DeviceRoot(), ClassFolder(classGuid));
}

int UnitChangeWatcher::Fd() const { return usb_ ? usb_->Descriptor() : folders_->Fd(); }

bool UnitChangeWatcher::TakeChanges() {
  if (!usb_) return folders_->TakeChanges();
  const auto now = std::chrono::steady_clock::now();
  if (usb_->TakeEvents()) {
    settleUntil_ = now + std::chrono::milliseconds(USB_SETTLE_WINDOW_MS);
    return true;
  }
  return now < settleUntil_;
}

int UnitChangeWatcher::WaitLimitMs() const {
  return usb_ && std::chrono::steady_clock::now() < settleUntil_ ? USB_SETTLE_INTERVAL_MS : -1;
}

}  // namespace platform

/*
 * Builds one of two watchers by the source's kind and forwards each call to it.
 */
#include "platform/UnitChangeWatcher.h"

#include "platform/DeviceRoot.h"

namespace platform {

UnitChangeWatcher::UnitChangeWatcher(const UnitSource& source, const Guid& classGuid) {
  if (source.kind == UnitSource::Kind::USB)
    usb_ = std::make_unique<UsbDeviceMonitor>(source);
  else
    folders_ = std::make_unique<DeviceChangeWatcher>(DeviceRoot(), ClassFolder(classGuid));
}

// The constructor sets just one pointer, so a null usb_ means folders_ is set.
int UnitChangeWatcher::Fd() const { return usb_ ? usb_->Descriptor() : folders_->Fd(); }

bool UnitChangeWatcher::TakeChanges() { return usb_ ? usb_->TakeEvents() : folders_->TakeChanges(); }

}  // namespace platform

/*
 * Tells a waiting loop that units may have come or gone, from a USB monitor or a folder watch,
 * whichever the source called for at construction. The loop waits on Signal for at most
 * WaitLimitMs, then asks TakeChanges.
 */
#include "platform/UnitChangeWatcher.h"

#include "platform/DeviceChangeWatcher.h"
#include "platform/DeviceRoot.h"
#include "platform/UsbDeviceMonitor.h"

#include <chrono>

namespace platform {

struct UnitChangeWatcher::Watch {
  std::unique_ptr<DeviceChangeWatcher> folders;
  std::unique_ptr<UsbDeviceMonitor> usb;
  std::chrono::steady_clock::time_point settleUntil{};
};

UnitChangeWatcher::UnitChangeWatcher(const UnitSource& source, const Guid& classGuid)
    : watch_(std::make_unique<Watch>()) {
  if (source.kind == UnitSource::Kind::USB)
    watch_->usb = std::make_unique<UsbDeviceMonitor>(source);
  else
    watch_->folders = std::make_unique<DeviceChangeWatcher>(DeviceRoot(), ClassFolder(classGuid));
}

UnitChangeWatcher::~UnitChangeWatcher() = default;

Waitable UnitChangeWatcher::Signal() const { return watch_->usb ? watch_->usb->Descriptor() : watch_->folders->Fd(); }

bool UnitChangeWatcher::TakeChanges() {
  if (!watch_->usb) return watch_->folders->TakeChanges();
  const auto now = std::chrono::steady_clock::now();
  if (watch_->usb->TakeEvents()) {
    watch_->settleUntil = now + std::chrono::milliseconds(USB_SETTLE_WINDOW_MS);
    return true;
  }
  // For a while after a USB event, calls report a change even without a new one; each further
  // event restarts that window.
  return now < watch_->settleUntil;
}

// Within the window no event need arrive to wake the loop, so the wait is kept short; -1 sets no
// limit.
int UnitChangeWatcher::WaitLimitMs() const {
  return watch_->usb && std::chrono::steady_clock::now() < watch_->settleUntil ? USB_SETTLE_INTERVAL_MS : -1;
}

}  // namespace platform

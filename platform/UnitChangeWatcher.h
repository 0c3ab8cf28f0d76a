#pragma once
// Device-change notification from the chosen unit source, as one waitable that
// a front end waits on with whatever else it waits for. Linux: the folder
// watch for unit folders, the libudev monitor for USB units. Windows: a change
// notification on the device root for unit folders, device-interface
// arrivals and removals of the class for its units.
#include "platform/Guid.h"
#include "platform/UnitSource.h"
#include "platform/Waitable.h"

#include <memory>

namespace platform {

class UnitChangeWatcher {
 public:
  // libusb learns of a USB change from the same uevents on a thread of its
  // own, so a count made right after one may not show it yet, and under load
  // not even one interval later: a front end counts again every interval
  // until the window after the last change has passed.
  static constexpr int USB_SETTLE_INTERVAL_MS = 250;
  static constexpr int USB_SETTLE_WINDOW_MS = 2000;

  // For folders, the device root and the class folder of `classGuid` are watched.
  UnitChangeWatcher(const UnitSource& source, const Guid& classGuid);
  ~UnitChangeWatcher();
  UnitChangeWatcher(const UnitChangeWatcher&) = delete;
  UnitChangeWatcher& operator=(const UnitChangeWatcher&) = delete;

  // Ready when a change waits; NO_WAITABLE when no notification could be set up.
  Waitable Signal() const;
  // Takes what waits; true when the units may have changed since the last
  // call: a change was taken, or the settle window of one is still open.
  bool TakeChanges();
  // How long a front end waits on Signal() at most before it calls
  // TakeChanges again; -1 for as long as it likes.
  int WaitLimitMs() const;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace platform

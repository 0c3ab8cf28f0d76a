#pragma once
// libusb started once for the process, with the one thread that completes
// every transfer of the USB source.
#include <libusb.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {

class UsbContext {
 public:
  // A cancelled transfer ends at once on a working host. One that has not
  // ended this long after its cancel is given up on: its memory stays with it
  // until it ends, however late that is.
  static constexpr int CANCEL_WAIT_MS = 1000;

  UsbContext() = default;
  ~UsbContext();
  UsbContext(const UsbContext&) = delete;
  UsbContext& operator=(const UsbContext&) = delete;

  // Starts libusb and its event thread on the first call; false when libusb
  // cannot start.
  bool Start();
  libusb_context* Get() const { return context_; }

 private:
  // The event thread wakes this often to see whether it should end.
  static constexpr int EVENT_POLL_MS = 200;

  libusb_context* context_ = nullptr;
  std::once_flag started_;
  std::thread events_;
  std::atomic<bool> stopEvents_{false};
};

}  // namespace platform

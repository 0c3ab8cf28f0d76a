#pragma once
// A GET_DESCRIPTOR request for one string of a unit, made through the USB
// source's event thread like every other transfer: libusb's synchronous calls
// wait on libusb's own flag, which a waiter may see before the event thread
// has let go of the transfer.
#include <libusb.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class UsbStringRequest : public std::enable_shared_from_this<UsbStringRequest> {
 public:
  // The longest descriptor a device can send.
  static constexpr int MAX_DESCRIPTOR = 255;

  // The iSerialNumber string of an open device into `buffer`, zero
  // terminated; false when it has none. What is not printable ASCII reads as '?'.
  static bool ReadSerialNumber(libusb_device_handle* handle, char* buffer, std::uint32_t size);

  UsbStringRequest() = default;
  UsbStringRequest(const UsbStringRequest&) = delete;
  UsbStringRequest& operator=(const UsbStringRequest&) = delete;

 private:
  struct FreeTransfer {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
  };

  // String `index` in `language` into `into`: the bytes read, or -1.
  static int Read(libusb_device_handle* handle, std::uint8_t index, std::uint16_t language,
                  std::uint8_t (&into)[MAX_DESCRIPTOR]);
  static void LIBUSB_CALL Done(libusb_transfer* transfer);

  std::unique_ptr<libusb_transfer, FreeTransfer> transfer_{libusb_alloc_transfer(0)};
  std::mutex mutex_;
  std::condition_variable changed_;
  // Set while the transfer is in flight, so that a request given up on stays
  // alive until its transfer ends.
  std::shared_ptr<UsbStringRequest> keepAlive_;
  bool done_ = false;
  libusb_transfer_status status_ = LIBUSB_TRANSFER_ERROR;
  int actual_ = 0;
  std::uint8_t buffer_[LIBUSB_CONTROL_SETUP_SIZE + MAX_DESCRIPTOR] = {};
};

}  // namespace platform

#pragma once
// The transfers of one open pipe of a USB unit: its slots, their submission,
// and the waits that fail once no transfer has moved for the transfer time-out.
// An OUT pipe queues up to MAX_OUT_IN_FLIGHT packets; an IN pipe reads one at
// a time.
#include "platform/UnitPacket.h"
#include "platform/UsbSource.h"

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class UsbPipe : public std::enable_shared_from_this<UsbPipe> {
 public:
  // Null when libusb has no transfer to spare. `device` must stay open while
  // the pipe is.
  static std::shared_ptr<UsbPipe> Make(bool out, std::uint8_t endpoint, libusb_device_handle* device);
  UsbPipe(bool out, std::uint8_t endpoint, libusb_device_handle* device);
  UsbPipe(const UsbPipe&) = delete;
  UsbPipe& operator=(const UsbPipe&) = delete;

  bool IsOut() const { return out_; }
  bool Read(void* buffer, std::uint32_t size, std::uint32_t* moved);
  bool Write(const void* buffer, std::uint32_t size, std::uint32_t* moved);
  bool Flush();
  std::uint32_t Untaken();
  bool DiscardInput();
  // Before the pipe's handle goes: cancels what is in flight and waits for it
  // to end, for CANCEL_WAIT_MS at most.
  void CancelInFlight();

 private:
  using Clock = std::chrono::steady_clock;

  struct FreeTransfer {
    void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
  };

  struct Slot {
    std::unique_ptr<libusb_transfer, FreeTransfer> transfer;
    std::uint8_t buffer[PACKET_SIZE] = {};
    // Set while the transfer is in flight: it keeps its pipe, and so its own
    // memory, alive, so that a handle closed meanwhile frees neither.
    std::shared_ptr<UsbPipe> keepAlive;
    bool done = false;
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    int actual = 0;
    UsbPipe* pipe = nullptr;
  };

  static void LIBUSB_CALL TransferDone(libusb_transfer* transfer);
  bool Submit(int slot, int length, std::unique_lock<std::mutex>& lock);
  template <typename Ready>
  bool WaitProgress(std::unique_lock<std::mutex>& lock, Ready ready);
  bool ReadOnce(std::uint8_t* into, std::uint32_t size, std::uint32_t& got, int waitMs,
                std::unique_lock<std::mutex>& lock, bool& timedOut);
  void CancelAll(std::unique_lock<std::mutex>& lock);

  const bool out_;
  const std::uint8_t endpoint_;
  libusb_device_handle* const device_;
  const int slotCount_;

  // Guards the slots and the counters; the event thread's completions take it too.
  std::mutex mutex_;
  std::condition_variable changed_;
  Slot slots_[UsbSource::MAX_OUT_IN_FLIGHT];
  int inFlight_ = 0;
  int next_ = 0;
  bool failed_ = false;
  // OUT bytes submitted, and of them those the unit took before any failed.
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  Clock::time_point lastProgress_{};
};

}  // namespace platform

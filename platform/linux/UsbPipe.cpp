#include "platform/linux/UsbPipe.h"

#include "platform/TransferTimeout.h"
#include "platform/linux/UsbContext.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {
// Stale replies DiscardInput takes at most.
constexpr int DISCARD_LIMIT = 64;
}  // namespace

std::shared_ptr<UsbPipe> UsbPipe::Make(bool out, std::uint8_t endpoint, libusb_device_handle* device) {
  auto pipe = std::make_shared<UsbPipe>(out, endpoint, device);
  for (int i = 0; i < pipe->slotCount_; ++i) {
    pipe->slots_[i].transfer.reset(libusb_alloc_transfer(0));
    if (pipe->slots_[i].transfer == nullptr) return nullptr;
  }
  return pipe;
}

UsbPipe::UsbPipe(bool out, std::uint8_t endpoint, libusb_device_handle* device)
    : out_(out), endpoint_(endpoint), device_(device), slotCount_(out ? UsbSource::MAX_OUT_IN_FLIGHT : 1) {
  for (Slot& slot : slots_) slot.pipe = this;
}

void LIBUSB_CALL UsbPipe::TransferDone(libusb_transfer* transfer) {
  auto* slot = static_cast<Slot*>(transfer->user_data);
  UsbPipe& pipe = *slot->pipe;
  // Let go of after the lock: it may be the last reference to the pipe.
  std::shared_ptr<UsbPipe> keepAlive;
  std::lock_guard<std::mutex> lock(pipe.mutex_);
  keepAlive = std::move(slot->keepAlive);
  slot->done = true;
  slot->status = transfer->status;
  slot->actual = transfer->actual_length;
  --pipe.inFlight_;
  if (pipe.out_ && (transfer->status != LIBUSB_TRANSFER_COMPLETED || transfer->actual_length != transfer->length))
    pipe.failed_ = true;
  // OUT packets end in order; after a failed one nothing counts as taken.
  if (pipe.out_ && !pipe.failed_) pipe.taken_ += static_cast<std::uint64_t>(transfer->actual_length);
  pipe.lastProgress_ = Clock::now();
  pipe.changed_.notify_all();
}

// Submits slot `i` for `length` bytes. The lock is released around the
// submission, which may take a round trip to the host.
bool UsbPipe::Submit(int i, int length, std::unique_lock<std::mutex>& lock) {
  Slot& slot = slots_[i];
  // An IN transfer whose cancel never ended is still the slot's.
  if (slot.keepAlive != nullptr) return false;
  libusb_fill_bulk_transfer(slot.transfer.get(), device_, endpoint_, slot.buffer, length, TransferDone, &slot, 0);
  if (inFlight_ == 0) lastProgress_ = Clock::now();
  slot.keepAlive = shared_from_this();
  slot.done = false;
  ++inFlight_;
  // Counted before the packet can end, which may be at once.
  if (out_) submitted_ += static_cast<std::uint64_t>(length);
  lock.unlock();
  const int r = libusb_submit_transfer(slot.transfer.get());
  lock.lock();
  if (r == 0) return true;
  slot.keepAlive.reset();  // the caller holds the pipe too
  --inFlight_;
  if (out_) {
    submitted_ -= static_cast<std::uint64_t>(length);
    failed_ = true;
  }
  return false;
}

// Waits until `ready` holds or no transfer has moved for the transfer
// time-out; on the time-out every transfer in flight is cancelled.
template <typename Ready>
bool UsbPipe::WaitProgress(std::unique_lock<std::mutex>& lock, Ready ready) {
  for (;;) {
    if (ready()) return true;
    const auto deadline = lastProgress_ + std::chrono::milliseconds(TransferTimeoutMs());
    if (Clock::now() >= deadline) {
      CancelAll(lock);
      return false;
    }
    changed_.wait_until(lock, deadline);
  }
}

// Cancels every transfer in flight and waits for them to end.
void UsbPipe::CancelAll(std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < slotCount_; ++i)
    if (slots_[i].keepAlive != nullptr) libusb_cancel_transfer(slots_[i].transfer.get());
  changed_.wait_for(lock, std::chrono::milliseconds(UsbContext::CANCEL_WAIT_MS), [this] { return inFlight_ == 0; });
  if (out_) failed_ = true;
}

// One IN transfer on the pipe's slot; `waitMs` 0 means the transfer time-out.
bool UsbPipe::ReadOnce(std::uint8_t* into, std::uint32_t size, std::uint32_t& got, int waitMs,
                       std::unique_lock<std::mutex>& lock, bool& timedOut) {
  timedOut = false;
  if (!Submit(0, static_cast<int>(size), lock)) return false;
  Slot& slot = slots_[0];
  bool finished = false;
  if (waitMs == 0) {
    finished = WaitProgress(lock, [&slot] { return slot.done; });
  } else {
    finished = changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&slot] { return slot.done; });
    if (!finished) CancelAll(lock);
  }
  if (!finished) {
    timedOut = true;
    return false;
  }
  if (slot.status != LIBUSB_TRANSFER_COMPLETED) return false;
  got = static_cast<std::uint32_t>(slot.actual);
  std::memcpy(into, slot.buffer, got);
  return true;
}

bool UsbPipe::Read(void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (out_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  auto* into = static_cast<std::uint8_t*>(buffer);
  std::uint32_t total = 0;
  while (total < size) {
    std::uint32_t got = 0;
    bool timedOut = false;
    const std::uint32_t ask = std::min(size - total, PACKET_SIZE);
    if (!ReadOnce(into + total, ask, got, 0, lock, timedOut)) return false;
    total += got;
    if (got < PACKET_SIZE) break;  // a short packet ends the transfer
  }
  if (moved) *moved = total;
  return true;
}

bool UsbPipe::Write(const void* buffer, std::uint32_t size, std::uint32_t* moved) {
  if (!out_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t put = 0;
  while (put < size) {
    if (!WaitProgress(lock, [this] { return failed_ || inFlight_ < slotCount_; })) return false;
    if (failed_) return false;
    int i = next_;
    while (slots_[i].keepAlive != nullptr) i = (i + 1) % slotCount_;
    next_ = (i + 1) % slotCount_;
    const std::uint32_t n = std::min(size - put, PACKET_SIZE);
    std::memcpy(slots_[i].buffer, from + put, n);
    if (!Submit(i, static_cast<int>(n), lock)) return false;
    put += n;
  }
  if (moved) *moved = put;
  return true;
}

bool UsbPipe::Flush() {
  if (!out_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitProgress(lock, [this] { return inFlight_ == 0; })) return false;
  return !failed_;
}

std::uint32_t UsbPipe::Untaken() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(submitted_ - taken_, UINT32_MAX));
}

bool UsbPipe::DiscardInput() {
  if (out_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // USB keeps no IN data on the host between transfers: a reply the unit
  // has ready comes with the next IN transfer. Asking with a short wait until
  // nothing comes takes every stale reply without waiting on a quiet unit.
  std::uint8_t scratch[PACKET_SIZE];
  for (int i = 0; i < DISCARD_LIMIT; ++i) {
    std::uint32_t got = 0;
    bool timedOut = false;
    if (!ReadOnce(scratch, PACKET_SIZE, got, UsbSource::DISCARD_WAIT_MS, lock, timedOut)) return timedOut;
  }
  return true;
}

void UsbPipe::CancelInFlight() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (inFlight_ > 0) CancelAll(lock);
}

}  // namespace platform

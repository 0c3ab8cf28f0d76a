#include "platform/linux/UsbStringRequest.h"

#include "platform/TransferTimeout.h"
#include "platform/linux/UsbContext.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace platform {

void LIBUSB_CALL UsbStringRequest::Done(libusb_transfer* transfer) {
  auto* request = static_cast<UsbStringRequest*>(transfer->user_data);
  // Let go of after the lock: it may be the last reference to the request.
  std::shared_ptr<UsbStringRequest> keepAlive;
  std::lock_guard<std::mutex> lock(request->mutex_);
  keepAlive = std::move(request->keepAlive_);
  request->done_ = true;
  request->status_ = transfer->status;
  request->actual_ = transfer->actual_length;
  request->changed_.notify_all();
}

int UsbStringRequest::Read(libusb_device_handle* handle, std::uint8_t index, std::uint16_t language,
                           std::uint8_t (&into)[MAX_DESCRIPTOR]) {
  const auto request = std::make_shared<UsbStringRequest>();
  libusb_transfer* transfer = request->transfer_.get();
  if (transfer == nullptr) return -1;
  // Device to host, standard request, to the device: 0x80.
  constexpr std::uint8_t REQUEST_TYPE = LIBUSB_ENDPOINT_IN;
  libusb_fill_control_setup(request->buffer_, REQUEST_TYPE, LIBUSB_REQUEST_GET_DESCRIPTOR,
                            static_cast<std::uint16_t>(LIBUSB_DT_STRING << 8 | index), language, MAX_DESCRIPTOR);
  libusb_fill_control_transfer(transfer, handle, request->buffer_, Done, request.get(), 0);
  request->keepAlive_ = request;
  if (libusb_submit_transfer(transfer) != 0) {
    request->keepAlive_.reset();
    return -1;
  }
  std::unique_lock<std::mutex> lock(request->mutex_);
  const auto done = [&request] { return request->done_; };
  if (!request->changed_.wait_for(lock, std::chrono::milliseconds(TransferTimeoutMs()), done)) {
    libusb_cancel_transfer(transfer);
    // A transfer that does not end even now keeps the request alive itself.
    if (!request->changed_.wait_for(lock, std::chrono::milliseconds(UsbContext::CANCEL_WAIT_MS), done)) return -1;
  }
  if (request->status_ != LIBUSB_TRANSFER_COMPLETED) return -1;
  const int n = std::min(request->actual_, MAX_DESCRIPTOR);
  std::memcpy(into, request->buffer_ + LIBUSB_CONTROL_SETUP_SIZE, static_cast<std::size_t>(n));
  return n;
}

bool UsbStringRequest::ReadSerialNumber(libusb_device_handle* handle, char* buffer, std::uint32_t size) {
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(libusb_get_device(handle), &d) != 0 || d.iSerialNumber == 0) return false;
  std::uint8_t text[MAX_DESCRIPTOR];
  // String 0 lists the languages; the serial number is read in the first.
  const int languages = Read(handle, 0, 0, text);
  const std::uint16_t language = languages >= 4 ? static_cast<std::uint16_t>(text[2] | text[3] << 8) : 0;
  const int n = languages >= 4 ? Read(handle, d.iSerialNumber, language, text) : -1;
  if (n < 2 || text[1] != LIBUSB_DT_STRING) return false;
  // UTF-16LE after the two header bytes.
  std::uint32_t out = 0;
  for (int i = 2; i + 1 < n && out + 1 < size; i += 2) {
    const unsigned c = text[i] | text[i + 1] << 8;
    buffer[out++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  buffer[out] = '\0';
  return out > 0;
}

}  // namespace platform

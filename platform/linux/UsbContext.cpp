/*
 * Starts libusb at most once, even after a failure, and handles its events on a thread of its own.
 */
#include "platform/linux/UsbContext.h"

#include <sys/time.h>

namespace platform {

UsbContext::~UsbContext() {
  if (!events_.joinable()) return;
  // Set before the interrupt, so that the woken thread finds it and leaves its loop.
  stopEvents_.store(true);
  libusb_interrupt_event_handler(context_);
  events_.join();
}

bool UsbContext::Start() {
  std::call_once(started_, [this] {
    if (libusb_init(&context_) != 0) {
      context_ = nullptr;
      return;
    }
    events_ = std::thread([this] {
      while (!stopEvents_.load()) {
        timeval tv{0, EVENT_POLL_MS * 1000};
        libusb_handle_events_timeout_completed(context_, &tv, nullptr);
      }
    });
  });
  return context_ != nullptr;
}

}  // namespace platform

#include "platform/WakeEvent.h"

#include <windows.h>

namespace platform {

// A manual-reset event: ready from Raise until Clear, like the eventfd on Linux.
WakeEvent::WakeEvent() {
  const ::HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event != nullptr) waitable_ = reinterpret_cast<Waitable>(event);
}

WakeEvent::~WakeEvent() {
  if (waitable_ != NO_WAITABLE) ::CloseHandle(reinterpret_cast<::HANDLE>(waitable_));
}

void WakeEvent::Raise() { ::SetEvent(reinterpret_cast<::HANDLE>(waitable_)); }

void WakeEvent::Clear() { ::ResetEvent(reinterpret_cast<::HANDLE>(waitable_)); }

}  // namespace platform

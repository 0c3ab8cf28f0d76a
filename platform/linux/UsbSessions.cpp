#include "platform/linux/UsbSessions.h"

#include "platform/LastError.h"
#include "platform/linux/Fail.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace platform {
namespace {

std::uint32_t ErrorOf(int libusbError) {
  switch (libusbError) {
    case LIBUSB_ERROR_BUSY: return ERROR_SHARING_VIOLATION;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace

void UsbSessions::ReleaseAndClose::operator()(libusb_device_handle* handle) const {
  libusb_release_interface(handle, 0);
  libusb_close(handle);
}

UsbSessions::DeviceHandle UsbSessions::OpenAndClaim(libusb_device* device) {
  libusb_device_handle* opened = nullptr;
  const int result = libusb_open(device, &opened);
  if (result != 0) {
    Fail(ErrorOf(result));
    return nullptr;
  }
  // A bound kernel driver owns the unit; it is never taken from it.
  if (libusb_kernel_driver_active(opened, 0) == 1) {
    libusb_close(opened);
    Fail(ERROR_DEVICE_IN_USE);
    return nullptr;
  }
  const int claimed = libusb_claim_interface(opened, 0);
  if (claimed != 0) {
    libusb_close(opened);
    Fail(ErrorOf(claimed));
    return nullptr;
  }
  return DeviceHandle(opened);
}

int UsbSessions::Find(const char* portPath) const {
  for (int i = 0; i < MAX_SESSIONS; ++i)
    if (sessions_[i].used && std::strcmp(sessions_[i].portPath, portPath) == 0) return i;
  return -1;
}

// A new session for the unit, opened and claimed with the lock released: the
// open takes round trips to the unit. The session is marked used but not ready
// meanwhile, so no other open joins it half made. -1 with the last error set.
int UsbSessions::Start(const char* portPath, libusb_device* device, Role role, std::unique_lock<std::mutex>& lock) {
  int index = 0;
  while (index < MAX_SESSIONS && sessions_[index].used) ++index;
  if (index == MAX_SESSIONS) {
    Fail(ERROR_GEN_FAILURE);
    return -1;
  }
  Session& s = sessions_[index];
  s = Session{};
  s.used = true;
  std::snprintf(s.portPath, sizeof s.portPath, "%s", portPath);
  lock.unlock();
  DeviceHandle handle = OpenAndClaim(device);
  lock.lock();
  if (handle == nullptr) {
    s = Session{};
    return -1;
  }
  s.device = std::move(handle);
  s.ready = true;
  s.held = role == Role::HOLD;
  return index;
}

bool UsbSessions::Join(const char* portPath, libusb_device* device, Role role, Joined& joined) {
  std::unique_lock<std::mutex> lock(mutex_);
  int index = Find(portPath);
  const bool busy =
      index >= 0 && (!sessions_[index].ready || role == Role::HOLD || (role == Role::PROBE && sessions_[index].held));
  if (busy) return Fail(ERROR_SHARING_VIOLATION);
  if (role == Role::PROBE && index >= 0) {
    joined = Joined{};
    return true;
  }
  if (index < 0) index = Start(portPath, device, role, lock);
  if (index < 0) return false;
  Session& s = sessions_[index];
  if (role == Role::PROBE) {
    // The probe has its answer: the unit could be held. It lets go at once.
    const DeviceHandle claim = std::move(s.device);
    s = Session{};
    lock.unlock();
    joined = Joined{};
    return true;
  }
  ++s.refs;
  joined = Joined{index, s.device.get()};
  return true;
}

void UsbSessions::Leave(int session) {
  DeviceHandle device;  // released and closed once the lock is let go: round trips to the unit
  std::lock_guard<std::mutex> lock(mutex_);
  Session& s = sessions_[session];
  if (--s.refs > 0) return;
  device = std::move(s.device);
  s = Session{};
}

}  // namespace platform

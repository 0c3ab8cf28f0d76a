#pragma once
// The units this process has open: per unit one device handle and the claim
// of interface 0, shared by the unit's hold and pipes and given back with the
// last of them.
#include "platform/linux/UsbUnitFinder.h"

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace platform {

class UsbSessions {
 public:
  // How an open takes part in its unit's session. Within this process a
  // unit's claim is shared like a folder's shared lock: a hold is exclusive
  // (it fails against any open of the unit, and a held unit fails a probe),
  // pipes join whatever is open, and a probe only asks whether the unit could
  // be held now.
  enum class Role { PROBE, HOLD, PIPE };

  struct Joined {
    int session = -1;  // a probe never stays in one
    libusb_device_handle* device = nullptr;
  };

  // Joins the session of the unit at `portPath`, opening and claiming
  // `device` when this process has none; a probe lets go again at once.
  // False with the last error set: ERROR_SHARING_VIOLATION when the roles
  // clash or another process holds the unit, ERROR_DEVICE_IN_USE when a
  // system driver does.
  bool Join(const char* portPath, libusb_device* device, Role role, Joined& joined);
  // Drops a hold's or a pipe's reference; the last one gives the claim back.
  void Leave(int session);

 private:
  static constexpr int MAX_SESSIONS = 32;

  struct ReleaseAndClose {
    void operator()(libusb_device_handle* handle) const;
  };
  using DeviceHandle = std::unique_ptr<libusb_device_handle, ReleaseAndClose>;

  struct Session {
    char portPath[UsbUnitFinder::MAX_PORT_PATH] = {};
    bool used = false;
    bool ready = false;  // false while another thread is opening it
    bool held = false;
    int refs = 0;
    DeviceHandle device;
  };

  // Opens the device and claims interface 0; null with the last error set.
  static DeviceHandle OpenAndClaim(libusb_device* device);
  int Find(const char* portPath) const;
  int Start(const char* portPath, libusb_device* device, Role role, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  Session sessions_[MAX_SESSIONS];
};

}  // namespace platform

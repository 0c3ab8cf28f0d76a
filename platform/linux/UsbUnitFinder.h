#pragma once
// Finding the USB source's units: which present devices are units, their port
// paths and order, the names that reach them, and their two endpoints.
#include "platform/UnitSource.h"

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class UsbUnitFinder {
 public:
  static constexpr int MAX_PORT_PATH = 32;

  struct Unref {
    void operator()(libusb_device* device) const { libusb_unref_device(device); }
  };
  using DeviceRef = std::unique_ptr<libusb_device, Unref>;

  // "usb:<port path>".
  struct Name {
    char portPath[MAX_PORT_PATH] = {};
  };
  static bool ParseName(const char* name, Name& parsed);

  // The device paths of the present listed devices: bus, then port path numerically.
  static bool List(libusb_context* context, const UnitSource& source, std::vector<std::string>& paths);
  // The listed device at `portPath` now; null when there is none.
  static DeviceRef Find(libusb_context* context, const char* portPath);
  // The endpoints of interface 0, alternate setting 0: the first must be bulk
  // OUT and the second bulk IN, or the device is not a unit.
  static bool Endpoints(libusb_device* device, std::uint8_t& out, std::uint8_t& in);
};

}  // namespace platform

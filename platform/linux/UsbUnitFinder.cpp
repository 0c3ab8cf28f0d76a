/*
 * Turns the USB devices that libusb reports into unit names and finds the device behind a name
 * again. Listing keeps the devices the source lists, sorts them by a numeric key and returns their
 * names; lookup goes from a port path's text to a device with its own reference, whose two
 * endpoint addresses can then be read. Both directions build the text with the same helper, so a
 * listed name matches while its device stays in that port.
 */
#include "platform/linux/UsbUnitFinder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr int MAX_PORT_DEPTH = 7;

struct PortPath {
  char text[UsbUnitFinder::MAX_PORT_PATH];
  // Bus, then each port: what orders the units.
  std::uint8_t key[MAX_PORT_DEPTH + 1];
  // Bytes of key in use: 1-2.3 gives the key 1, 2, 3 and length 3.
  int keyLength;
};

// "1-2.3" for bus 1, ports 2 and 3; false for a root hub.
bool PortPathOf(libusb_device* device, PortPath& path) {
  std::uint8_t ports[MAX_PORT_DEPTH];
  const int n = libusb_get_port_numbers(device, ports, MAX_PORT_DEPTH);
  if (n <= 0) return false;
  const int bus = libusb_get_bus_number(device);
  constexpr int ROOM = UsbUnitFinder::MAX_PORT_PATH;
  int at = std::snprintf(path.text, ROOM, "%d-%d", bus, ports[0]);
  // snprintf returns the length it wanted, so cut text takes `at` to ROOM or beyond, which ends
  // the loop and makes the result false. The longest text, 3 + 7 * 4 = 31 characters, just fits
  // with its terminator.
  for (int i = 1; i < n && at < ROOM; ++i) at += std::snprintf(path.text + at, ROOM - at, ".%d", ports[i]);
  path.key[0] = static_cast<std::uint8_t>(bus);
  std::copy(ports, ports + n, path.key + 1);
  path.keyLength = n + 1;
  return at < ROOM;
}

bool Listed(const UnitSource& source, libusb_device* device) {
  libusb_device_descriptor d{};
  return libusb_get_device_descriptor(device, &d) == 0 && source.Lists(d.idVendor, d.idProduct);
}

}  // namespace

bool UsbUnitFinder::ParseName(const char* name, Name& parsed) {
  const char* p = name + 4;
  int n = 0;
  while (*p != '\0') {
    const bool allowed = (*p >= '0' && *p <= '9') || *p == '-' || *p == '.';
    // Leaves the last byte alone: it is the zero that Name starts with and ends the text, so
    // `parsed` must come in fresh.
    if (!allowed || n + 1 >= MAX_PORT_PATH) return false;
    parsed.portPath[n++] = *p++;
  }
  return n > 0;
}

bool UsbUnitFinder::List(libusb_context* context, const UnitSource& source, std::vector<std::string>& paths) {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  if (n < 0) return false;
  std::vector<PortPath> found;
  for (ssize_t i = 0; i < n; ++i) {
    PortPath path{};
    if (Listed(source, list[i]) && PortPathOf(list[i], path)) found.push_back(path);
  }
  libusb_free_device_list(list, 1);
  // Bus, then ports numerically: 1-2 before 1-2.1 before 1-10.
  std::sort(found.begin(), found.end(), [](const PortPath& a, const PortPath& b) {
    return std::lexicographical_compare(a.key, a.key + a.keyLength, b.key, b.key + b.keyLength);
  });
  paths.clear();
  for (const PortPath& path : found) paths.push_back(std::string("usb:") + path.text);
  return true;
}

UsbUnitFinder::DeviceRef UsbUnitFinder::Find(libusb_context* context, const char* portPath) {
  const UnitSource source = ChosenUnitSource();
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context, &list);
  DeviceRef found;
  for (ssize_t i = 0; i < n && found == nullptr; ++i) {
    PortPath path{};
    if (PortPathOf(list[i], path) && std::strcmp(path.text, portPath) == 0 && Listed(source, list[i]))
      found.reset(libusb_ref_device(list[i]));
  }
  // This drops the list's reference on each device; `found` took its own before and stays valid.
  if (n >= 0) libusb_free_device_list(list, 1);
  return found;
}

bool UsbUnitFinder::Endpoints(libusb_device* device, std::uint8_t& out, std::uint8_t& in) {
  libusb_config_descriptor* config = nullptr;
  // An unconfigured device has no active descriptor, so its first configuration is read instead.
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0)
    return false;
  bool fits = false;
  if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
    if (alt.bNumEndpoints >= 2) {
      const libusb_endpoint_descriptor& e0 = alt.endpoint[0];
      const libusb_endpoint_descriptor& e1 = alt.endpoint[1];
      const auto bulk = [](const libusb_endpoint_descriptor& e) {
        return (e.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
      };
      fits = bulk(e0) && bulk(e1) && (e0.bEndpointAddress & LIBUSB_ENDPOINT_IN) == 0 &&
             (e1.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
      // Set even when the endpoints do not fit, so they count only when the result is true.
      out = e0.bEndpointAddress;
      in = e1.bEndpointAddress;
    }
  }
  libusb_free_config_descriptor(config);
  return fits;
}

}  // namespace platform

#pragma once
// Where the station finds its units: folders under a device root, or USB
// devices with configured vendor:product ids. Chosen once at start, before
// any unit is counted.
#include <cstdint>
#include <string>

namespace platform {

inline constexpr const char* DEFAULT_UNIT_SOURCE = "folder:/run/plenwick/devices";

class UnitSource {
 public:
  enum class Kind { FOLDER, USB };
  static constexpr int MAX_IDS = 16;

  struct UsbId {
    std::uint16_t vendor;
    std::uint16_t product;
  };

  // "folder:DIR" (DIR not empty) or "usb:VVVV:PPPP[,VVVV:PPPP...]" with four
  // hexadecimal digits each. False, with `error` naming the text, for anything else.
  static bool Parse(const std::string& text, UnitSource& source, std::string& error);

  // The source of a station started with these options (null when not given):
  // --units, else --device-root (a folder), else PLENWICK_DEVICE_ROOT (a
  // folder), else units= in plenwick.conf, else the default folder (on
  // Windows, the device-interface class). False with `error` when the one
  // that applies is malformed.
  static bool Choose(const char* unitsOption, const char* deviceRootOption, UnitSource& source, std::string& error);

  Kind kind = Kind::FOLDER;
  std::string folder;  // FOLDER: the device root
  UsbId ids[MAX_IDS] = {};
  int idCount = 0;

  bool Lists(std::uint16_t vendor, std::uint16_t product) const;
  std::string Text() const;
};

// Makes `source` the one every later enumeration and device open uses. Call
// before workers run; the folder source's root is also the device root.
void UseUnitSource(const UnitSource& source);
// The source chosen with UseUnitSource; a station that chose none uses the
// folder source at DeviceRoot().
bool UnitSourceChosen();
UnitSource ChosenUnitSource();

}  // namespace platform

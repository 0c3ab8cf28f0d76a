#pragma once
// Units on USB through libusb, behind the same device operations as the
// folder source: FileIo and the device list hand every "usb:" name and every
// handle this class made to it.
//
// A unit is a present device whose vendor:product ids the source lists; its
// device path is "usb:" and its port path ("usb:1-2.3"). Pipe PIPEnn is
// endpoint nn of interface 0, alternate setting 0: PIPE00 the bulk OUT and
// PIPE01 the bulk IN endpoint. The first open of a unit in this process
// claims interface 0 and the last close releases it; the claim is the unit's
// exclusive hold, so a unit claimed elsewhere or bound to a kernel driver does
// not open (the station never detaches a driver).
#include "platform/Handle.h"
#include "platform/UnitPacket.h"
#include "platform/UnitSource.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

class UsbSource {
 public:
  // OUT packets queued at once on one pipe: enough to keep a full-speed
  // unit's every frame slot busy while its worker reads the next file block.
  static constexpr int MAX_OUT_IN_FLIGHT = 32;
  // DiscardInput takes what arrives within this long of asking.
  static constexpr int DISCARD_WAIT_MS = 20;

  static bool IsUsbName(const char* name) { return name != nullptr && std::strncmp(name, "usb:", 4) == 0; }
  static bool Owns(HANDLE handle);

  // The device paths of the present listed devices: bus, then port path
  // numerically. False when libusb cannot be started.
  static bool List(const UnitSource& source, std::vector<std::string>& paths);

  static constexpr int BARE_DEVICE = -1;

  // The bare device (`pipe` BARE_DEVICE: probe with sharing, exclusive hold
  // without) or pipe PIPEnn (`pipe` nn) of the unit at `devicePath`.
  // Sets GetLastError on failure: ERROR_SHARING_VIOLATION for a unit claimed
  // or held elsewhere, ERROR_DEVICE_IN_USE for one bound to a system driver,
  // ERROR_FILE_NOT_FOUND for one that
  // is gone, ERROR_ACCESS_DENIED when the device node may not be opened,
  // ERROR_GEN_FAILURE for a device whose endpoints are not a unit's.
  static HANDLE Open(const char* devicePath, int pipe, std::uint32_t access, std::uint32_t share);

  // One IN transfer of up to 64 bytes per call (more in 64-byte steps).
  static bool Read(HANDLE handle, void* buffer, std::uint32_t size, std::uint32_t* moved);
  // Queues the bytes as 64-byte OUT transfers and returns once they are
  // queued; fails when an earlier queued packet failed.
  static bool Write(HANDLE handle, const void* buffer, std::uint32_t size, std::uint32_t* moved);
  // Waits until every queued packet has completed; false when any failed.
  static bool Flush(HANDLE handle);
  // Bytes written to an OUT pipe that the unit has not taken: queued, or lost
  // with a failed packet or any after it.
  static bool Untaken(HANDLE handle, std::uint32_t& bytes);
  // Drops replies already waiting on an IN pipe.
  static bool DiscardInput(HANDLE handle);
  static bool Close(HANDLE handle);
  // Handles open now: a count back at zero shows nothing was left open.
  static int OpenHandleCount();

  // The iSerialNumber string of the unit at `devicePath`; false when it has none.
  static bool SerialNumber(const char* devicePath, char* buffer, std::uint32_t size);
  // The vendor and product ids of the unit at `devicePath`; false when it is gone.
  static bool Ids(const char* devicePath, std::uint16_t& vendor, std::uint16_t& product);
  // The bus number and the address the bus gave the device at `devicePath`
  // when it was plugged: a device plugged anew at the same port gets another.
  static bool Address(const char* devicePath, std::uint8_t& bus, std::uint8_t& address);
  // What tells this plug of a unit from any other: its bus number and the
  // address the bus gave it, which no other device has while the plug lasts
  // (asked of a unit, no transfer to it that could meet a unit just pulled).
  // Of the device at `devicePath`, or of the one a hold (Open without
  // sharing) has claimed; "" when gone.
  static std::string Identity(const char* devicePath);
  static std::string HeldIdentity(HANDLE hold);
};

}  // namespace platform

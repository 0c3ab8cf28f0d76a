/*
 * Enumerates the connected units and keeps a table of open pipe handles by unit and pipe.
 * CountUnits supplies the device paths, OpenUnit takes a unit exclusively by sharing nothing, and
 * OpenUnitPipe and CloseUnitPipe then fill and empty the table entries. The table and the count
 * are atomic, so other threads can read them without a lock.
 */
#include "usb/CUsb.h"

#include "platform/FileIo.h"
#include "platform/UnitNames.h"

using namespace platform;

CUsb::CUsb() : unitCount(0) {
  for (auto& unit : pipeHandles)
    for (auto& handle : unit) handle.store(INVALID_HANDLE_VALUE, std::memory_order_relaxed);
}

CUsb::~CUsb() = default;

std::uint8_t CUsb::CountUnits() { return CountUnits(nullptr, 0); }

std::uint8_t CUsb::CountUnits(DevicePath* paths, int pathCount) {
  HDEVINFO list = GetClassDevices(UNIT_INTERFACE_GUID);
  std::uint32_t n = 0;
  DeviceInterfaceData data{};
  while (n < MAX_UNITS && EnumDeviceInterfaces(list, n, &data)) {
    // A unit whose path cannot be read still counts and keeps its position, with an empty path.
    if (n < static_cast<std::uint32_t>(pathCount) && !ReadDevicePath(list, data, paths[n])) paths[n][0] = '\0';
    ++n;
  }
  // Clears what an earlier count may have left: with 8 paths and 3 units, entries 3 to 7 become
  // empty.
  for (std::uint32_t i = n; i < static_cast<std::uint32_t>(pathCount); ++i) paths[i][0] = '\0';
  unitCount.store(static_cast<std::uint8_t>(n));
  DestroyDeviceInfoList(list);
  return static_cast<std::uint8_t>(n);
}

HANDLE CUsb::OpenUnit(const char* devicePath) { return OpenDevice(devicePath, GENERIC_READ | GENERIC_WRITE, 0); }

HANDLE CUsb::OpenUnitPipe(std::uint8_t unitIndex, const char* devicePath, std::uint8_t pipe) {
  if (unitIndex >= MAX_UNITS || pipe >= PIPE_COUNT) return INVALID_HANDLE_VALUE;
  const bool out = pipe % 2 == 0;
  const HANDLE handle = *devicePath == '\0' ? INVALID_HANDLE_VALUE
                                            : OpenDevicePipe(devicePath, pipe, out ? GENERIC_WRITE : GENERIC_READ,
                                                             out ? FILE_SHARE_WRITE : FILE_SHARE_READ);
  // The entry is overwritten without closing what it held, so a pipe must be closed before it is
  // opened again.
  pipeHandles[unitIndex][pipe].store(handle);
  return handle;
}

void CUsb::CloseUnitPipe(std::uint8_t unitIndex, std::uint8_t pipe) {
  if (unitIndex >= MAX_UNITS || pipe >= PIPE_COUNT) return;
  // Taken out of the table in one step: of two closes of one pipe, one closes it.
  const HANDLE handle = pipeHandles[unitIndex][pipe].exchange(INVALID_HANDLE_VALUE);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

HANDLE CUsb::PipeHandle(std::uint8_t unitIndex, std::uint8_t pipe) const {
  if (unitIndex >= MAX_UNITS || pipe >= PIPE_COUNT) return INVALID_HANDLE_VALUE;
  return pipeHandles[unitIndex][pipe].load();
}

bool CUsb::ReadDevicePath(HDEVINFO list, const DeviceInterfaceData& interfaceData, char (&devicePath)[MAX_PATH]) {
  // A device path that leaves no room for a pipe suffix cannot name a pipe.
  std::uint32_t required = 0;
  // With no buffer this call only asks for the size needed; zero left in it means no answer came.
  GetDeviceInterfaceDetail(list, interfaceData, nullptr, 0, &required);
  if (required == 0 || required + PIPE_SUFFIX_LENGTH > sizeof devicePath) return false;
  return GetDeviceInterfaceDetail(list, interfaceData, devicePath, sizeof devicePath, nullptr);
}

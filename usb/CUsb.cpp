#include "usb/CUsb.h"

#include "platform/FileIo.h"

#include <cstring>

using namespace platform;

namespace {
// A walk whose requests keep failing with errors other than the end of the
// list still ends: no index beyond the largest unit index is ever asked for.
constexpr std::uint32_t WALK_LIMIT = 256;
}  // namespace

CUsb::CUsb() : unitCount(0) {
  for (auto& unit : pipeHandles)
    for (auto& handle : unit) handle.store(INVALID_HANDLE_VALUE, std::memory_order_relaxed);
  static constexpr char suffixes[PIPE_COUNT][SUFFIX_SIZE] = {"", "\\\\PIPE00", "\\\\PIPE01", "\\\\PIPE02",
                                                             "\\\\PIPE03"};
  std::memcpy(pipeSuffix, suffixes, sizeof pipeSuffix);
}

CUsb::~CUsb() = default;

std::uint8_t CUsb::CountUnits() { return CountUnits(nullptr, 0); }

std::uint8_t CUsb::CountUnits(DevicePath* paths, int pathCount) {
  HDEVINFO list = GetClassDevices(UNIT_INTERFACE_GUID);
  std::uint32_t n = 0;
  DeviceInterfaceData data{};
  while (n < MAX_UNITS && EnumDeviceInterfaces(list, n, &data)) {
    if (n < static_cast<std::uint32_t>(pathCount) && !ReadDevicePath(list, data, paths[n])) paths[n][0] = '\0';
    ++n;
  }
  for (std::uint32_t i = n; i < static_cast<std::uint32_t>(pathCount); ++i) paths[i][0] = '\0';
  unitCount.store(static_cast<std::uint8_t>(n));
  DestroyDeviceInfoList(list);
  return static_cast<std::uint8_t>(n);
}

HANDLE CUsb::OpenUnit(const char* devicePath) { return OpenDevice(devicePath, GENERIC_READ | GENERIC_WRITE, 0); }

HANDLE CUsb::OpenUnitPipe(std::uint8_t unitIndex, std::uint8_t pipeNumber) {
  if (pipeNumber >= PIPE_COUNT) return INVALID_HANDLE_VALUE;
  char devicePath[MAX_PATH];
  const HANDLE probe = FindUnitInterface(unitIndex, devicePath);
  if (probe == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  CloseHandle(probe);
  return OpenUnitPipeByPath(devicePath, pipeNumber);
}

HANDLE CUsb::OpenUnitPipeByPath(const char* devicePath, std::uint8_t pipeNumber) {
  if (pipeNumber >= PIPE_COUNT) return INVALID_HANDLE_VALUE;
  char name[MAX_PATH];
  const std::size_t pathLength = std::strlen(devicePath);
  const std::size_t suffixLength = std::strlen(pipeSuffix[pipeNumber]);
  if (pathLength == 0 || pathLength + suffixLength + 1 > sizeof name) return INVALID_HANDLE_VALUE;
  std::memcpy(name, devicePath, pathLength);
  std::memcpy(name + pathLength, pipeSuffix[pipeNumber], suffixLength + 1);

  const bool odd = pipeNumber % 2 == 1;
  return OpenDevice(name, odd ? GENERIC_WRITE : GENERIC_READ, odd ? FILE_SHARE_WRITE : FILE_SHARE_READ);
}

HANDLE CUsb::FindUnitInterface(std::uint8_t unitIndex, char (&devicePath)[MAX_PATH]) {
  HDEVINFO list = GetClassDevices(UNIT_INTERFACE_GUID);
  HANDLE result = INVALID_HANDLE_VALUE;
  DeviceInterfaceData data{};
  for (std::uint32_t n = 0; n < WALK_LIMIT; ++n) {
    if (!EnumDeviceInterfaces(list, n, &data)) {
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;  // skip this index
    }
    if (n != unitIndex) continue;
    result = ReadInterfacePath(list, data, devicePath);
    if (result != INVALID_HANDLE_VALUE) break;
  }
  DestroyDeviceInfoList(list);
  return result;
}

HANDLE CUsb::ReadInterfacePath(HDEVINFO list, const DeviceInterfaceData& interfaceData, char (&devicePath)[MAX_PATH]) {
  if (!ReadDevicePath(list, interfaceData, devicePath)) return INVALID_HANDLE_VALUE;
  return OpenDevice(devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
}

bool CUsb::ReadDevicePath(HDEVINFO list, const DeviceInterfaceData& interfaceData, char (&devicePath)[MAX_PATH]) {
  // A device path that leaves no room for a pipe suffix cannot name a pipe.
  std::uint32_t required = 0;
  GetDeviceInterfaceDetail(list, interfaceData, nullptr, 0, &required);
  if (required == 0 || required + SUFFIX_SIZE - 1 > sizeof devicePath) return false;
  return GetDeviceInterfaceDetail(list, interfaceData, devicePath, sizeof devicePath, nullptr);
}

void CUsb::CloseUnitPipe(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return;
  int unitIndex = 0;
  int pipeNumber = 0;
  if (!FindPipeHandle(handle, unitIndex, pipeNumber)) return;
  pipeHandles[unitIndex][pipeNumber].store(INVALID_HANDLE_VALUE);
  CloseHandle(handle);
}

bool CUsb::FindPipeHandle(HANDLE handle, int& unitIndex, int& pipeNumber) const {
  // Every row is searched, not only those below unitCount: a recount that went
  // down while a worker ran must not leave that worker's pipes open.
  for (int u = 0; u < MAX_UNITS; ++u) {
    for (int p = 1; p < PIPE_COUNT; ++p) {
      if (pipeHandles[u][p].load() == handle) {
        unitIndex = u;
        pipeNumber = p;
        return true;
      }
    }
  }
  return false;
}

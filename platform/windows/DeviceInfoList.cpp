#include "platform/DeviceInfoList.h"

#include "platform/DeviceRoot.h"
#include "platform/UnitNames.h"
#include "platform/UnitSource.h"

#include <windows.h>
// windows.h first: SetupAPI's header needs its types.
#include <setupapi.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Windows's absent handle; the platform's INVALID_HANDLE_VALUE is its integer twin.
const ::HANDLE NO_HANDLE = reinterpret_cast<::HANDLE>(static_cast<::LONG_PTR>(-1));

bool Fail(std::uint32_t error) {
  SetLastError(error);
  return false;
}

::GUID NativeGuid(const Guid& g) {
  ::GUID native{};
  native.Data1 = g.Data1;
  native.Data2 = g.Data2;
  native.Data3 = g.Data3;
  std::memcpy(native.Data4, g.Data4, sizeof native.Data4);
  return native;
}

}  // namespace

// On Windows the USB source is the device-interface class itself: the units'
// driver presents each unit as an interface of the class, listed by SetupAPI
// in its own stable order, and the device path names its pipes. The source's
// vendor:product ids pick nothing here; the driver has bound only units.
// The folder source lists unit folders under a drive path, as on Linux.
class DeviceInfoList {
 public:
  ::GUID classGuid{};
  ::HDEVINFO devices = NO_HANDLE;  // the class source's list
  std::vector<std::string> paths;  // the folder source's unit folders
};

HDEVINFO GetClassDevices(const Guid& classGuid) {
  auto* list = new DeviceInfoList;
  if (ChosenUnitSource().kind == UnitSource::Kind::USB) {
    list->classGuid = NativeGuid(classGuid);
    list->devices = ::SetupDiGetClassDevsA(&list->classGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list->devices != NO_HANDLE) return list;
    delete list;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string folder = ClassFolder(classGuid);
  WIN32_FIND_DATAA entry{};
  const ::HANDLE find = ::FindFirstFileA((folder + "\\*").c_str(), &entry);
  if (find == NO_HANDLE) {
    const DWORD error = ::GetLastError();
    // No class folder, or no folder where it should be: no units.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) return list;
    delete list;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::vector<std::string> names;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    if (IsUnitFolderName(entry.cFileName)) names.emplace_back(entry.cFileName);
  } while (::FindNextFileA(find, &entry));
  ::FindClose(find);
  list->paths = UnitFolderPaths(folder, std::move(names));
  return list;
}

bool EnumDeviceInterfaces(HDEVINFO list, std::uint32_t memberIndex, DeviceInterfaceData* data) {
  if (list == nullptr || data == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (list->devices != NO_HANDLE) {
    SP_DEVICE_INTERFACE_DATA native{};
    native.cbSize = sizeof native;
    if (!::SetupDiEnumDeviceInterfaces(list->devices, nullptr, &list->classGuid, memberIndex, &native)) return false;
  } else if (memberIndex >= list->paths.size()) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  data->memberIndex = memberIndex;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool GetDeviceInterfaceDetail(HDEVINFO list, const DeviceInterfaceData& data, char* path, std::uint32_t pathSize,
                              std::uint32_t* requiredSize) {
  if (list == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::string devicePath;
  if (list->devices != NO_HANDLE) {
    SP_DEVICE_INTERFACE_DATA native{};
    native.cbSize = sizeof native;
    if (!::SetupDiEnumDeviceInterfaces(list->devices, nullptr, &list->classGuid, data.memberIndex, &native))
      return false;
    // First the length of the detail record, then the record itself.
    DWORD length = 0;
    ::SetupDiGetDeviceInterfaceDetailA(list->devices, &native, nullptr, 0, &length, nullptr);
    if (length < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
    std::vector<unsigned char> record(length);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!::SetupDiGetDeviceInterfaceDetailA(list->devices, &native, detail, length, nullptr, nullptr)) return false;
    devicePath = detail->DevicePath;
  } else {
    if (data.memberIndex >= list->paths.size()) return Fail(ERROR_INVALID_HANDLE);
    devicePath = list->paths[data.memberIndex];
  }
  const auto needed = static_cast<std::uint32_t>(devicePath.size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (path == nullptr || pathSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(path, devicePath.c_str(), needed);
  SetLastError(ERROR_SUCCESS);
  return true;
}

void DestroyDeviceInfoList(HDEVINFO list) {
  if (list != nullptr && list->devices != NO_HANDLE) ::SetupDiDestroyDeviceInfoList(list->devices);
  delete list;
}

}  // namespace platform

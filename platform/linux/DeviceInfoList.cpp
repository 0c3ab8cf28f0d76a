/*
 * Takes a snapshot of the device paths present when asked and hands them out by index.
 * GetClassDevices fills the list from libusb or from the class folder, EnumDeviceInterfaces checks
 * an index and records it, and GetDeviceInterfaceDetail turns that record into the path text.
 * Units that come or go later do not change a list, which its caller holds until
 * DestroyDeviceInfoList.
 */
#include "platform/DeviceInfoList.h"

#include "platform/DeviceRoot.h"
#include "platform/UnitNames.h"
#include "platform/UnitSource.h"
#include "platform/UsbSource.h"
#include "platform/linux/Fail.h"

#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class DeviceInfoList {
 public:
  std::vector<std::string> paths;
};

// An empty list means no units; null with ERROR_INVALID_HANDLE means that looking for them failed.
HDEVINFO GetClassDevices(const Guid& classGuid) {
  const UnitSource source = ChosenUnitSource();
  if (source.kind == UnitSource::Kind::USB) {
    auto* list = new DeviceInfoList;
    if (UsbSource::List(source, list->paths)) return list;
    delete list;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string folder = ClassFolder(classGuid);
  auto* list = new DeviceInfoList;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return list;  // no class folder: no units
    delete list;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsUnitFolderName(entry->d_name)) continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems do not report an entry's type in the listing, so it is asked for
    // separately.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  list->paths = UnitFolderPaths(folder, std::move(names));
  return list;
}

bool EnumDeviceInterfaces(HDEVINFO list, std::uint32_t memberIndex, DeviceInterfaceData* data) {
  if (list == nullptr || data == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (memberIndex >= list->paths.size()) return Fail(ERROR_NO_MORE_ITEMS);
  data->memberIndex = memberIndex;
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool GetDeviceInterfaceDetail(HDEVINFO list, const DeviceInterfaceData& data, char* path, std::uint32_t pathSize,
                              std::uint32_t* requiredSize) {
  if (list == nullptr || data.memberIndex >= list->paths.size()) return Fail(ERROR_INVALID_HANDLE);
  const std::string& devicePath = list->paths[data.memberIndex];
  // Counts the closing zero: "usb:1-2.3" has 9 characters and needs 10. It is reported before the
  // size check, so a call with a null buffer learns what to allocate.
  const auto needed = static_cast<std::uint32_t>(devicePath.size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (path == nullptr || pathSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(path, devicePath.c_str(), needed);
  SetLastError(ERROR_SUCCESS);
  return true;
}

void DestroyDeviceInfoList(HDEVINFO list) { delete list; }

}  // namespace platform

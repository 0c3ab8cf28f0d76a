#pragma once
// Listing the present interfaces of a device-interface class. A list is a
// snapshot of the class folder taken when it is obtained: its members are the
// unit folders (dot names and names holding a backslash excluded) in bytewise name order, so the same set of
// units always gives the same indices.
#include "Guid.h"
#include "LastError.h"

#include <cstdint>

namespace platform {

class DeviceInfoList;
using HDEVINFO = DeviceInfoList*;

// One member of a list, as handed back by EnumDeviceInterfaces.
struct DeviceInterfaceData {
  std::uint32_t memberIndex;
};

// The present interfaces of the class from the chosen unit source. Folder
// source: a missing class folder is an empty list; a class folder that cannot
// be read gives nullptr. USB source: the present devices with listed ids in
// bus and port order, nullptr when USB cannot be reached.
HDEVINFO GetClassDevices(const Guid& classGuid);

// Member `memberIndex` of the list: false with ERROR_NO_MORE_ITEMS past the
// last one, with ERROR_INVALID_HANDLE for a null list.
bool EnumDeviceInterfaces(HDEVINFO list, std::uint32_t memberIndex, DeviceInterfaceData* data);

// Copies the member's device path (the absolute path of its folder, zero
// terminated) into `path`. `requiredSize` (when not null) receives the size
// the path needs; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER.
bool GetDeviceInterfaceDetail(HDEVINFO list, const DeviceInterfaceData& data, char* path, std::uint32_t pathSize,
                              std::uint32_t* requiredSize);

void DestroyDeviceInfoList(HDEVINFO list);

}  // namespace platform

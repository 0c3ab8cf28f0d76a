#include "cli/UnitList.h"

#include "platform/DeviceInfoList.h"
#include "platform/FileIo.h"
#include "usb/CUsb.h"

UnitList::Unit UnitList::Identify(const std::string& devicePath) {
  return {devicePath, devicePath + ":" + platform::DevicePlugIdentity(devicePath.c_str())};
}

std::vector<UnitList::Unit> UnitList::Present() {
  std::vector<Unit> units;
  platform::HDEVINFO list = platform::GetClassDevices(UNIT_INTERFACE_GUID);
  if (list == nullptr) return units;
  platform::DeviceInterfaceData data{};
  for (std::uint32_t i = 0; platform::EnumDeviceInterfaces(list, i, &data); ++i) {
    char path[CUsb::MAX_PATH] = {};
    if (!platform::GetDeviceInterfaceDetail(list, data, path, sizeof path, nullptr)) continue;
    units.push_back(Identify(path));
  }
  platform::DestroyDeviceInfoList(list);
  return units;
}

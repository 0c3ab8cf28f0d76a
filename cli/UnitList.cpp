#include "cli/UnitList.h"

#include "platform/DeviceInfoList.h"
#include "usb/CUsb.h"

#include <fcntl.h>
#include <sys/stat.h>

UnitList::Unit UnitList::Identify(const std::string& devicePath) {
  Unit unit{devicePath, devicePath};
  // A folder's inode number may be handed to the next folder made; its birth
  // time (or, where none is kept, its change time) tells them apart.
  struct statx st {};
  if (::statx(AT_FDCWD, devicePath.c_str(), 0, STATX_INO | STATX_BTIME | STATX_CTIME, &st) == 0) {
    const statx_timestamp& t = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_ctime;
    unit.identity +=
        ":" + std::to_string(st.stx_ino) + ":" + std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
  }
  return unit;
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

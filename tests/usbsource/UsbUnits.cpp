#include "tests/usbsource/UsbUnits.h"

#include "platform/DeviceInfoList.h"
#include "tests/support/FdPath.h"

namespace testsupport {

UsbUnits::~UsbUnits() = default;

void UsbUnits::UseSource(const std::string& text) {
  platform::UnitSource source;
  std::string error;
  ASSERT_TRUE(platform::UnitSource::Parse(text, source, error)) << error;
  platform::UseUnitSource(source);
  platform::DestroyDeviceInfoList(platform::GetClassDevices(UNIT_INTERFACE_GUID));
  baselineFds = testsupport::OpenFdCount();
}

void UsbUnits::ExpectBaseline(const std::string& portPath) {
  EXPECT_TRUE(WaitFor([&] { return !bed.Claimed(portPath); })) << portPath << " is still claimed";
  EXPECT_TRUE(WaitFor([&] { return bed.OpenClients(portPath) == 0; })) << portPath << " still has its node open";
  EXPECT_EQ(bed.TransfersInFlight(portPath), 0) << portPath;
  EXPECT_TRUE(WaitFor([&] { return testsupport::OpenFdCount() == baselineFds; }))
      << testsupport::OpenFdCount() << " descriptors open, " << baselineFds << " at the baseline";
}

}  // namespace testsupport

/*
 * Sets up the USB source for a test process and later proves that the station has let go of a
 * unit. UseSource must come before ExpectBaseline: it stores the descriptor count that the final
 * check compares with, and until then that count is -1, which no process can match.
 */
#include "tests/usbsource/UsbUnits.h"

#include "platform/DeviceInfoList.h"
#include "platform/UsbSource.h"
#include "tests/support/FdPath.h"

namespace testsupport {

UsbUnits::~UsbUnits() = default;

void UsbUnits::UseSource(const std::string& text) {
  platform::UnitSource source;
  std::string error;
  ASSERT_TRUE(platform::UnitSource::Parse(text, source, error)) << error;
  platform::UseUnitSource(source);
  // The list itself is not wanted. Asking for it before counting starts the source, so descriptors
  // the source keeps open belong to the baseline.
  platform::DestroyDeviceInfoList(platform::GetClassDevices(UNIT_INTERFACE_GUID));
  baselineFds = testsupport::OpenFdCountWithoutEventCounters();
  baselineFdList = testsupport::OpenFdList();
}

void UsbUnits::ExpectBaseline(const std::string& portPath) {
  EXPECT_TRUE(WaitFor([&] { return !bed.Claimed(portPath); })) << portPath << " is still claimed";
  EXPECT_TRUE(WaitFor([&] { return bed.OpenClients(portPath) == 0; })) << portPath << " still has its node open";
  // Read once, without polling, after the waits for the claim and the node.
  EXPECT_EQ(bed.TransfersInFlight(portPath), 0) << portPath;
  // A USB handle is an event counter; the testbed's own libraries, in this
  // process, make event counters of their own as they please.
  EXPECT_EQ(platform::UsbSource::OpenHandleCount(), 0) << portPath;
  EXPECT_TRUE(WaitFor([&] { return testsupport::OpenFdCountWithoutEventCounters() == baselineFds; }))
      << testsupport::OpenFdCountWithoutEventCounters() << " descriptors open, " << baselineFds << " at the baseline:\n"
      << baselineFdList << "now:\n"
      << testsupport::OpenFdList();
}

}  // namespace testsupport

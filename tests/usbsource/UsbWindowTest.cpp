// The real window on the USB source: plug and unplug uevents of listed
// devices recount the units and redraw the lamps; other devices do not.
#include "tests/usbsource/UsbUnits.h"

#include "platform/UsbDeviceMonitor.h"
#include "res/ControlIds.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WindowFixture.h"
#include "ui/qt/CPlenwickDlg.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <poll.h>

namespace {

class UsbWindowTest : public testsupport::UsbUnits {
 protected:
  static bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  testsupport::VirtualClock clock;
  testsupport::QueuedFileChooser chooser;
};

TEST_F(UsbWindowTest, PlugAndUnplugOfListedUnitsRecountTheRows) {
  unitsim::UsbUnitOptions withSerial;
  withSerial.serial = "PW-0042";
  bed.Plug("1-1", withSerial);
  UseSource("usb:fff0:0001");
  CPlenwickDlg window(clock, chooser);
  EXPECT_EQ(window.Station().ConnectedUnitCount(), 1);
  // The row's label tells the operator which socket and which unit it is.
  EXPECT_EQ(window.Layout().ControlAs<QLabel>(res::id::RowLabel[0])->toolTip(),
            QStringLiteral("usb:1-1\nSerial number: PW-0042"));
  bed.Plug("1-2");
  EXPECT_TRUE(RunUntil([&] { return window.Station().ConnectedUnitCount() == 2; }));
  bed.Unplug("1-1");
  EXPECT_TRUE(RunUntil([&] { return window.Station().ConnectedUnitCount() == 1; }));
  bed.Plug("1-1");
  EXPECT_TRUE(RunUntil([&] { return window.Station().ConnectedUnitCount() == 2; }));
}

// Waits for the monitor's descriptor; what the waiting events amount to.
bool EventsCount(platform::UsbDeviceMonitor& monitor, bool expectSome) {
  pollfd p{monitor.Descriptor(), POLLIN, 0};
  const int ready = ::poll(&p, 1, expectSome ? 3000 : 200);
  return ready > 0 && monitor.TakeEvents();
}

TEST_F(UsbWindowTest, OnlyAddsAndRemovesOfListedIdsCount) {
  UseSource("usb:fff0:0001");
  platform::UnitSource source;
  std::string error;
  ASSERT_TRUE(platform::UnitSource::Parse("usb:fff0:0001", source, error));
  platform::UsbDeviceMonitor monitor(source);
  ASSERT_GE(monitor.Descriptor(), 0);
  unitsim::UsbUnitOptions stranger;
  stranger.vendor = 0x1234;
  bed.Plug("1-3", stranger);
  bed.PlugHub("1-4");
  EXPECT_FALSE(EventsCount(monitor, false)) << "another device or a hub is no unit";
  bed.Plug("1-4.2");
  EXPECT_TRUE(EventsCount(monitor, true));
  bed.Unplug("1-4.2");
  EXPECT_TRUE(EventsCount(monitor, true));
  bed.Unplug("1-3");
  EXPECT_FALSE(EventsCount(monitor, false));
}

}  // namespace

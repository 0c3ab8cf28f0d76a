#pragma once
// A station's view of emulated USB units: a testbed, the USB source chosen
// for the process, and the checks that a station let go of a unit.
#include "platform/UnitSource.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/unitsim/UsbTestbed.h"
#include "usb/CUsb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testsupport {

class UsbUnits : public ::testing::Test {
 protected:
  ~UsbUnits() override;

  // Chooses the USB source with these ids, starts it and notes the
  // descriptors open now as the baseline.
  void UseSource(const std::string& source);
  // Polls until `done` holds, for what the bus does in its own time
  // (uevents, the testbed's side of a closed node); false after `timeoutMs`.
  static bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) { return WaitUntil(done, timeoutMs); }
  // No claim, node or transfer of the unit is left, and the process has the
  // descriptors it had at the baseline.
  void ExpectBaseline(const std::string& portPath);

  unitsim::UsbTestbed bed;
  CUsb usb;
  int baselineFds = -1;
  std::string baselineFdList;
};

}  // namespace testsupport

// plenwick-batch on emulated USB units: --units usb:VVVV:PPPP serves them
// byte-exact, and each unit's record carries its USB serial number.
#include "tests/usbsource/UsbUnits.h"

#include "cli/BatchCli.h"
#include "cli/InterruptCounter.h"
#include "records/SqliteStore.h"
#include "tests/support/StationFixture.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <sstream>

namespace {

class UsbBatchCliTest : public testsupport::UsbUnits {
 protected:
  int Run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    std::vector<const char*> argv = {"plenwick-batch"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream o, e;
    const int status = BatchCli::Main(static_cast<int>(argv.size()), argv.data(), clock, o, e, interrupts, false);
    out = o.str();
    err = e.str();
    return status;
  }

  testsupport::ScratchDir scratch;
  testsupport::VirtualClock clock;
  InterruptCounter interrupts;
};

TEST_F(UsbBatchCliTest, ServesUsbUnitsByteExactAndRecordsTheirSerialNumbers) {
  unitsim::UsbUnitOptions named;
  named.serial = "PLW-0042";
  bed.Plug("1-1", named);
  bed.Plug("1-2");
  UseSource("usb:fff0:0001");
  const std::vector<std::uint8_t> db = testsupport::PatternBytes(64 * 150 + 5, 3);
  const std::string dbPath = scratch.WriteFile("db.tbn", db);
  const std::string records = scratch.File("records.sqlite");
  std::string out, err;
  const int status =
      Run({"--model", "KT-B2", "--db", dbPath, "--units", "usb:fff0:0001", "--records", records}, out, err);
  EXPECT_EQ(status, 0) << out << err;
  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  EXPECT_EQ(bed.Stream("1-1"), expected);
  EXPECT_EQ(bed.Stream("1-2"), expected);

  std::vector<records::UnitRecord> history;
  {
    records::SqliteStore store;  // closed again before the descriptors are counted
    ASSERT_TRUE(store.Open(records));
    history = store.History("").value();
  }
  // Workers start together in virtual time: order the records by row.
  std::sort(history.begin(), history.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].devicePath, "usb:1-1");
  EXPECT_EQ(history[0].serial, "PLW-0042");
  EXPECT_EQ(history[1].devicePath, "usb:1-2");
  EXPECT_EQ(history[1].serial, "") << "a unit without iSerialNumber records none";
  for (const auto& r : history) EXPECT_EQ(r.result, "Complete");
  ExpectBaseline("1-1");
  ExpectBaseline("1-2");
}

// Line mode on USB: the waits wake on the units' plug and unplug uevents,
// not only on a time-out, and each cycle serves the unit plugged for it.
TEST_F(UsbBatchCliTest, LineModeFollowsUsbPlugAndUnplug) {
  UseSource("usb:fff0:0001");
  const std::vector<std::uint8_t> db = testsupport::PatternBytes(64 * 20, 4);
  const std::string dbPath = scratch.WriteFile("db.tbn", db);
  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  std::string out, err;
  auto run = std::async(std::launch::async, [&] {
    return Run({"--model", "KT-B2", "--db", dbPath, "--units", "usb:fff0:0001", "--wait-units", "1", "--repeat",
                "--records", scratch.File("records.sqlite")},
               out, err);
  });
  // Each new unit is plugged into the same port right after the last one is
  // pulled, as an operator swapping units does: only its new bus address
  // tells it from the unit just served.
  int served = 0;
  while (served < 3) {
    bed.Plug("1-3");
    if (!WaitFor([&] { return bed.Stream("1-3") == expected; })) break;
    ++served;
    bed.Unplug("1-3");
  }
  interrupts.Raise();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the line did not end";
  const int status = run.get();
  EXPECT_EQ(served, 3) << "the wait did not wake for plug " << served << "; the line said:\n" << out << err;
  EXPECT_EQ(status, 130) << out << err;
}

}  // namespace

// plenwick-batch on emulated USB units with rows pinned to port paths: the
// listing names each unit's port, ids and serial and what stands in the way
// of taking it, and leaves every unit untouched; a batch serves the pinned
// ports only, an empty port's row stays empty, and a unit moved to a port
// the map does not name, or pulled after the listing, is not served.
#include "tests/usbsource/UsbUnits.h"

#include "cli/BatchCli.h"
#include "cli/InterruptCounter.h"
#include "engine/StationTexts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using ::testing::IsEmpty;

namespace {

class UsbRowsTest : public testsupport::UsbUnits {
 protected:
  struct Ran {
    int status;
    std::vector<nlohmann::json> lines;
    std::string err;
  };
  Ran Run(std::vector<std::string> args) {
    const bool listing = args.front() == "--list";
    args.insert(args.end(), {"--units", "usb:fff0:0001", "--json"});
    if (!listing) args.insert(args.end(), {"--records", scratch.File("records.sqlite")});
    std::vector<const char*> argv = {"plenwick-batch"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = BatchCli::Main(static_cast<int>(argv.size()), argv.data(), clock, out, err, interrupts, false);
    Ran ran{status, {}, err.str()};
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) ran.lines.push_back(nlohmann::json::parse(line));
    return ran;
  }
  static std::vector<nlohmann::json> Events(const Ran& ran, const char* event) {
    std::vector<nlohmann::json> found;
    for (const auto& line : ran.lines)
      if (line.value("event", "") == event) found.push_back(line);
    return found;
  }

  testsupport::ScratchDir scratch;
  testsupport::VirtualClock clock;
  InterruptCounter interrupts;
};

TEST_F(UsbRowsTest, TheListingNamesPortsIdsSerialsAndWhatStandsInTheWayAndTouchesNoUnit) {
  unitsim::UsbUnitOptions named;
  named.serial = "PLW-0007";
  unitsim::UsbUnitOptions driver;
  driver.driverBound = true;
  unitsim::UsbUnitOptions notAUnit;
  notAUnit.endpointsSwapped = true;
  unitsim::UsbUnitOptions claimed;
  claimed.unit.busy = true;
  bed.Plug("1-2.1", named);
  bed.Plug("1-2.2", driver);
  bed.Plug("1-2.4", notAUnit);
  bed.Plug("1-2.5", claimed);
  bed.Plug("3-1");
  UseSource("usb:fff0:0001");

  const Ran ran = Run({"--list", "--rows", "1-2.1,1-2.2,1-2.3,1-2.4,1-2.5"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  const auto unit = [](const nlohmann::json& row, const std::string& port, const nlohmann::json& serial,
                       const char* take) {
    return nlohmann::json{{"row", row},         {"device", "usb:" + port}, {"socket", port},           {"port", port},
                          {"ids", "fff0:0001"}, {"serial", serial},        {"served", !row.is_null()}, {"take", take}};
  };
  const std::vector<nlohmann::json> expected = {
      unit("No 1.", "1-2.1", "PLW-0007", "free"),
      unit("No 2.", "1-2.2", nullptr, "held by a system driver"),
      unit("No 4.", "1-2.4", nullptr, "not a unit"),
      unit("No 5.", "1-2.5", nullptr, "in use"),
      unit(nullptr, "3-1", nullptr, "free, not in rows="),
      {{"row", "No 3."}, {"device", nullptr}, {"socket", "1-2.3"}, {"served", false}, {"take", "empty"}},
  };
  EXPECT_EQ(ran.lines, expected);
  for (const char* port : {"1-2.1", "1-2.2", "1-2.4", "1-2.5", "3-1"}) {
    SCOPED_TRACE(port);
    EXPECT_THAT(bed.Stream(port), IsEmpty());
    EXPECT_EQ(bed.DetachRequests(port), 0) << "a listing never takes a unit from its driver";
    ExpectBaseline(port);
  }
}

TEST_F(UsbRowsTest, APinnedBatchServesItsPortsOnlyAndAMovedOrPulledUnitIsNotServed) {
  bed.Plug("1-1");
  bed.Plug("1-3");
  bed.Plug("1-5");
  UseSource("usb:fff0:0001");
  const auto db = testsupport::PatternBytes(64 * 30, 9);
  const std::string dbPath = scratch.WriteFile("db.tbn", db);
  const std::vector<std::string> batch = {"--model", "KT-B2", "--db", dbPath, "--rows", "1-1,1-2,1-3,1-5"};
  // Listed, then pulled before the press: its row is empty at the press.
  ASSERT_EQ(Run({"--list", "--rows", "1-1,1-2,1-3,1-5"}).lines.size(), 4u);
  bed.Unplug("1-5");

  const Ran first = Run(batch);
  EXPECT_EQ(first.status, 0) << first.err;
  const auto started = Events(first, "batch_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["units"], (nlohmann::json{{{"row", "No 1."}, {"slot", 0}, {"device", "usb:1-1"}},
                                                 {{"row", "No 3."}, {"slot", 2}, {"device", "usb:1-3"}}}));
  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  EXPECT_EQ(bed.Stream("1-1"), expected);
  EXPECT_EQ(bed.Stream("1-3"), expected);

  // The unit of row 3 moves to a port the map does not name.
  bed.Unplug("1-3");
  bed.Plug("1-4");
  ASSERT_TRUE(WaitFor([&] { return usb.CountUnits() == 2; }));
  UseSource("usb:fff0:0001");  // the testbed keeps descriptors of its own for the new unit
  const Ran second = Run(batch);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "plenwick-batch: " + texts::UnitsNotInRows(1) + "\n");
  const auto ended = Events(second, "batch_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["units"],
            (nlohmann::json{{{"row", "No 1."}, {"slot", 0}, {"device", "usb:1-1"}, {"result", texts::COMPLETE}}}));
  EXPECT_THAT(bed.Stream("1-4"), IsEmpty());
  for (const char* port : {"1-1", "1-4"}) ExpectBaseline(port);
}

// A unit whose device node this user may not open, as before the udev rule:
// listed as "no access", and a batch run by that user leaves it alone with
// its own row text and one word to the operator.
TEST_F(UsbRowsTest, AUnitWhoseNodeThisUserMayNotOpenReadsNoAccess) {
  bed.Plug("1-1");
  bed.Plug("1-2");
  bed.Plug("1-3");
  UseSource("usb:fff0:0001");
  // The testbed open to the user the station runs as, but for the nodes of
  // units 1-2 and 1-3 (devices 3 and 4 of bus 1, after its root hub and 1-1).
  const std::string testbed = std::getenv("UMOCKDEV_DIR");
  namespace fs = std::filesystem;
  fs::permissions(testbed, fs::perms::all);
  for (const auto& entry : fs::recursive_directory_iterator(testbed)) {
    if (entry.is_symlink()) continue;
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : fs::perms(0666));
  }
  for (const char* node : {"/dev/bus/usb/001/003", "/dev/bus/usb/001/004"})
    fs::permissions(testbed + node, fs::perms::none);
  fs::permissions(scratch.Path(), fs::perms::all);
  const std::string db = scratch.WriteFile("db.tbn", testsupport::PatternBytes(64 * 10, 2));
  fs::permissions(db, fs::perms(0644));

  testsupport::ChildProcess list({PLENWICK_BATCH, "--list", "--units", "usb:fff0:0001"}, {}, true);
  const std::string listed = list.ReadAll(testsupport::ChildProcess::OUT);
  EXPECT_EQ(list.ReadAll(testsupport::ChildProcess::ERR), "");
  EXPECT_EQ(list.Wait(), 0);
  EXPECT_EQ(listed,
            "No 1.  usb:1-1  port 1-1  ids fff0:0001  serial -  free\n"
            "No 2.  usb:1-2  port 1-2  ids fff0:0001  serial -  no access\n"
            "No 3.  usb:1-3  port 1-3  ids fff0:0001  serial -  no access\n");

  testsupport::ChildProcess batch({PLENWICK_BATCH, "--model", "KT-B2", "--db", db, "--units", "usb:fff0:0001",
                                   "--records", scratch.File("records.sqlite"), "--json"},
                                  {std::string("LD_PRELOAD=") + STATION_PRELOAD}, true);
  const std::string out = batch.ReadAll(testsupport::ChildProcess::OUT);
  const std::string err = batch.ReadAll(testsupport::ChildProcess::ERR);
  EXPECT_EQ(WEXITSTATUS(batch.Wait()), 1) << err;
  nlohmann::json ended;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (const auto json = nlohmann::json::parse(line); json["event"] == "batch_ended") ended = json;
  ASSERT_EQ(ended["units"].size(), 3u) << out;
  EXPECT_EQ(ended["units"][0]["result"], texts::COMPLETE);
  EXPECT_EQ(ended["units"][1]["result"], texts::NO_ACCESS);
  EXPECT_EQ(ended["units"][2]["result"], texts::NO_ACCESS);
  const std::string told = std::string(texts::NO_ACCESS_HELP) + "\n";
  EXPECT_NE(err.find(told), std::string::npos) << err;
  EXPECT_EQ(err.find(told), err.rfind(told)) << "told once: " << err;
  EXPECT_EQ(bed.Stream("1-1"),
            testsupport::ExpectedStream(false, {{UpdateKind::DB, testsupport::PatternBytes(64 * 10, 2)}}));
  EXPECT_THAT(bed.Stream("1-2"), IsEmpty());
  EXPECT_THAT(bed.Stream("1-3"), IsEmpty());
}

}  // namespace

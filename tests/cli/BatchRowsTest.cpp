// plenwick-batch on rows pinned to sockets (rows= in plenwick.conf), and its
// listing of the units it sees: which row serves each, whether it could be
// taken now, and that listing writes nothing to any unit.
#include "BatchCliFixture.h"

#include "cli/UnitList.h"
#include "engine/StationTexts.h"
#include "platform/FileIo.h"
#include "records/SqliteStore.h"
#include "tests/support/ExpectedStream.h"
#include "usb/CUsb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace clitest {
namespace {

// Checks that a row map, from plenwick.conf or --rows, decides which plugged units a batch writes
// to and which a listing calls served. Configure has to write the settings before Run starts the
// program; units are plugged into the simulator by index, and PathOf gives the device path that
// the output must show for that index. Batch tests compare the JSON events or messages with the
// bytes each unit received. UnitListTest skips the program and calls UnitList::Write on a roster
// of its own. An empty stream is the proof that a unit was left alone.
class BatchRowsTest : public BatchCliFixture {
 protected:
  void Configure(const std::string& lines) {
    const std::string folder = scratch.File("config/plenwick");
    std::filesystem::create_directories(folder);
    // Opening the stream truncates the file, so a second call in one test replaces the earlier
    // settings. The stream is a temporary, closed at the end of this statement, so the text is on
    // disk before the program reads it.
    std::ofstream(folder + "/plenwick.conf") << lines;
  }
  std::string PathOf(int index) const { return sim.ClassFolder() + "/" + UnitName(index); }
};

TEST_F(BatchRowsTest, RowsPinnedInPlenwickConfServeTheirSocketsOnly) {
  Configure("rows=unit-00, unit-01, unit-02, unit-03\n");
  // Units 0, 1 and 3 fill rows 1, 2 and 4. Nothing is plugged for row 3 (unit-02), and unit 6 sits
  // in a socket that no row names.
  for (int i : {0, 1, 3, 6}) sim.Plug(UnitName(i));
  const auto db = testsupport::PatternBytes(64 * 20, 3);
  const CliRun run = Run({"--model", "KT-B2", "--db", File("db.tbn", db), "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The 1 counts unit 6. A unit outside the map is reported, but the batch still runs and exits 0.
  EXPECT_EQ(run.err, "plenwick-batch: " + texts::UnitsNotInRows(1) + "\n");

  const auto lines = JsonLines(run.out);
  const auto started = Events(lines, "batch_started");
  ASSERT_EQ(started.size(), 1u);
  // A slot is the row's number less one, and an empty row does not close the gap: the third entry
  // is No 4. with slot 3, not 2.
  const nlohmann::json expectedUnits = {{{"row", "No 1."}, {"slot", 0}, {"device", PathOf(0)}},
                                        {{"row", "No 2."}, {"slot", 1}, {"device", PathOf(1)}},
                                        {{"row", "No 4."}, {"slot", 3}, {"device", PathOf(3)}}};
  EXPECT_EQ(started[0]["units"], expectedUnits);
  const auto ended = Events(lines, "batch_ended");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0]["complete"], 3);
  EXPECT_EQ(ended[0]["failed"], 0);
  for (const auto& unit : ended[0]["units"]) EXPECT_EQ(unit["result"], texts::COMPLETE) << unit;
  // Row 3's socket is empty: nothing in the output speaks for it.
  for (const auto& line : lines) EXPECT_NE(line.value("row", ""), "No 3.") << line;

  const auto expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  for (int i : {0, 1, 3}) EXPECT_EQ(sim.Stream(UnitName(i)), expected) << "unit " << i;
  EXPECT_THAT(sim.Stream(UnitName(6)), IsEmpty());
  // One record per served row, under its own row's name; none for row 3 or unit 6.
  records::SqliteStore store;
  ASSERT_TRUE(store.Open(RecordsPath())) << store.LastError();
  std::map<std::string, std::string> recorded;
  const auto history = store.History("");
  ASSERT_TRUE(history.has_value()) << store.LastError();
  for (const records::UnitRecord& r : *history) {
    EXPECT_EQ(r.result, texts::COMPLETE) << r.row;
    // emplace returns false for a row already in the map, so a second record for one row fails
    // here instead of going unnoticed.
    EXPECT_TRUE(recorded.emplace(r.row, r.devicePath).second) << r.row << " recorded twice";
  }
  EXPECT_EQ(recorded,
            (std::map<std::string, std::string>{{"No 1.", PathOf(0)}, {"No 2.", PathOf(1)}, {"No 4.", PathOf(3)}}));
}

TEST_F(BatchRowsTest, AMalformedRowMapStopsTheRunBeforeAnyUnitIsTouched) {
  // An empty entry between two commas, one socket given to two rows, and a list of nine sockets.
  for (const char* rows : {"rows=unit-00,,unit-01\n", "rows=unit-00,unit-00\n", "rows=a,b,c,d,e,f,g,h,i\n"}) {
    SCOPED_TRACE(rows);
    Configure(rows);
    // The simulator outlives each pass of the loop, so the unit is plugged on the first pass only.
    if (!sim.IsPlugged(UnitName(0))) sim.Plug(UnitName(0));
    const CliRun run = Run({"--model", "KT-B2", "--db", File("db.tbn", testsupport::PatternBytes(128, 1))});
    EXPECT_EQ(run.status, 2);
    // The message names the settings file, so the operator knows where the bad map came from; a
    // bad --rows is quoted itself instead.
    EXPECT_THAT(run.err, HasSubstr("plenwick-batch: " + scratch.File("config/plenwick/plenwick.conf") + ": rows "));
    EXPECT_THAT(run.out, IsEmpty());
    EXPECT_THAT(sim.Stream(UnitName(0)), IsEmpty());
  }
}

TEST_F(BatchRowsTest, RowsGivenOnTheCommandLineComeBeforePlenwickConf) {
  Configure("rows=unit-00,unit-01\n");
  for (int i : {0, 1, 2}) sim.Plug(UnitName(i));
  const auto db = testsupport::PatternBytes(64 * 4, 8);
  // The command line's map replaces the one in the settings and is not merged with it: unit-02
  // becomes row 1, and units 0 and 1 have no row although the settings name them.
  const CliRun run = Run({"--model", "KT-B2", "--db", File("db.tbn", db), "--json", "--rows", "unit-02"});
  EXPECT_EQ(run.status, 0) << run.err;
  const auto started = Events(JsonLines(run.out), "batch_started");
  ASSERT_EQ(started.size(), 1u);
  // The outermost braces make an array holding one object, the shape that units has even for a
  // single row.
  EXPECT_EQ(started[0]["units"], (nlohmann::json{{{"row", "No 1."}, {"slot", 0}, {"device", PathOf(2)}}}));
  EXPECT_EQ(sim.Stream(UnitName(2)), testsupport::ExpectedStream(false, {{UpdateKind::DB, db}}));
  EXPECT_THAT(sim.Stream(UnitName(0)), IsEmpty());
  EXPECT_THAT(sim.Stream(UnitName(1)), IsEmpty());
}

TEST_F(BatchRowsTest, WaitingForUnitsCountsOnlyUnitsThatARowServes) {
  Configure("rows=unit-00,unit-01\n");
  // Three units are plugged, but only unit-00 is in the map, so the count stays at 1 and the wait
  // for 2 has to time out.
  for (int i : {0, 5, 6}) sim.Plug(UnitName(i));
  const CliRun run = Run({"--model", "KT-B2", "--db", File("db.tbn", testsupport::PatternBytes(128, 1)), "--wait-units",
                          "2", "--timeout", "0.2"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "plenwick-batch: Waiting for 2 units (1 present).\n"
            "plenwick-batch: Error : 1 of 2 units present when the wait ended.\n");
  for (int i : {0, 5, 6}) EXPECT_THAT(sim.Stream(UnitName(i)), IsEmpty());
}

TEST_F(BatchRowsTest, ListingTouchesNoStoreAndNoUnit) {
  for (int i : {0, 2}) sim.Plug(UnitName(i));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // JSON lines, or the start of standard error when refused
  };
  // With the map "unit-02,unit-01", unit-02 is No 1. by its place in the map, though the plugged
  // units are listed first, in socket order, and the empty row No 2. comes last. Unit-00 is in no
  // row, so its row is null. Without a map, the units found are numbered as they come, which makes
  // unit-02 No 2.
  const Case cases[] = {
      {{"--list", "--json", "--rows", "unit-02,unit-01"},
       0,
       "{\"row\":null,\"device\":\"" + PathOf(0) +
           "\",\"socket\":\"unit-00\",\"port\":null,\"ids\":null,\"serial\":null,\"served\":false,\"take\":\"free, "
           "not in rows=\"}\n"
           "{\"row\":\"No 1.\",\"device\":\"" +
           PathOf(2) +
           "\",\"socket\":\"unit-02\",\"port\":null,\"ids\":null,\"serial\":null,\"served\":true,\"take\":\"free\"}\n"
           "{\"row\":\"No 2.\",\"device\":null,\"socket\":\"unit-01\",\"served\":false,\"take\":\"empty\"}\n"},
      {{"--list"},
       0,
       "No 1.  " + PathOf(0) + "  port -  ids -  serial -  free\nNo 2.  " + PathOf(2) +
           "  port -  ids -  serial -  free\n"},
      {{"--list", "--rows", "unit-00,,unit-02"},
       2,
       "plenwick-batch: rows \"unit-00,,unit-02\": row 2 names no socket\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const CliRun run = Run(c.args);
    EXPECT_EQ(run.status, c.status);
    // A listing that works writes to standard output alone and a refused one to standard error
    // alone, so the status picks which stream holds the text and which must be empty.
    EXPECT_EQ(c.status == 0 ? run.out : run.err, c.out);
    EXPECT_EQ(c.status == 0 ? run.err : run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(RecordsPath())) << "a listing made a record store";
  for (int i : {0, 2}) EXPECT_THAT(sim.Stream(UnitName(i)), IsEmpty());
}

// The listing against what is really plugged: units held, busy, pulled,
// in sockets the map does not name, and sockets left empty.
class UnitListTest : public BatchRowsTest {
 protected:
  // No test refreshes the roster before this call, so Write has to find the plugged units itself
  // through usb.
  std::string List(UnitRoster& roster, bool json) {
    std::ostringstream out;
    UnitList::Write(roster, usb, json, out);
    return out.str();
  }
  // Base class members are built first and destroyed last, so the simulator exists for this
  // object's whole life.
  CUsb usb;
};

TEST_F(UnitListTest, SaysForEachUnitItsRowAndWhetherItCanBeTakenAndWritesNothing) {
  unitsim::UnitOptions busy;
  busy.busy = true;
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1), busy);
  sim.Plug(UnitName(3));
  sim.Plug(UnitName(6));
  // Two ways of being in use are covered: unit 3 is held open by the test itself, unit 1 is made
  // busy by the simulator's option. The listing must say "in use" for both.
  const platform::HANDLE hold =
      platform::OpenDevice(PathOf(3).c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0);
  ASSERT_NE(hold, platform::INVALID_HANDLE_VALUE);

  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<nlohmann::json> expected;
  };
  // Served follows from the row: a null row means that the map does not name the unit's socket.
  const auto unit = [&](const nlohmann::json& row, int index, const char* take) {
    return nlohmann::json{{"row", row},     {"device", PathOf(index)}, {"socket", UnitName(index)}, {"port", nullptr},
                          {"ids", nullptr}, {"serial", nullptr},       {"served", !row.is_null()},  {"take", take}};
  };
  // An empty socket's line leaves out port, ids and serial altogether. Null values there would
  // fail the exact comparison.
  const auto empty = [](const char* row, const char* socket) {
    return nlohmann::json{{"row", row}, {"device", nullptr}, {"socket", socket}, {"served", false}, {"take", "empty"}};
  };
  // Without a map, units 0, 1, 3 and 6 become rows 1 to 4 in the order found. With one, the row is
  // the socket's place in the map, so unit-03 is No 1. and unit-00 is No 3., while the lines keep
  // the units' order and the empty row comes last.
  const Case cases[] = {
      {"the source's order",
       {},
       {unit("No 1.", 0, "free"), unit("No 2.", 1, "in use"), unit("No 3.", 3, "in use"), unit("No 4.", 6, "free")}},
      {"pinned, one socket empty, one unit in a socket not named",
       {"unit-03", "unit-02", "unit-00", "unit-01"},
       {unit("No 3.", 0, "free"), unit("No 4.", 1, "in use"), unit("No 1.", 3, "in use"),
        unit(nullptr, 6, "free, not in rows="), empty("No 2.", "unit-02")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new roster for each case, so that one case's map cannot carry over into the next.
    UnitRoster roster;
    roster.SetRows(c.rows);
    EXPECT_EQ(JsonLines(List(roster, true)), c.expected);
    const std::string text = List(roster, false);
    // The text form has one line for each JSON object: four without a map, five with it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.expected.size())) << text;
    if (!c.rows.empty()) {
      EXPECT_THAT(text, HasSubstr("-  " + PathOf(6) + "  port -  ids -  serial -  free, not in rows=\n"));
      EXPECT_THAT(text, HasSubstr("No 2.  socket unit-02 is empty\n"));
    }
  }
  // Released only after the loop, since both cases expect unit 3 to be in use.
  platform::CloseHandle(hold);
  // A unit pulled after the walk is gone by the time it is probed.
  UnitRoster roster;
  roster.Refresh(usb);
  sim.Unplug(UnitName(6));
  // Probe gets just the path, so its answer comes from the device as it is now and not from the
  // roster filled above.
  EXPECT_EQ(UnitRoster::Probe(PathOf(6).c_str()), UnitRoster::Take::Gone);
  // This takes in unit 3, which the test opened for writing, and unit 6 after it was pulled:
  // listing and probing must not send a byte.
  for (int i : {0, 1, 3, 6}) {
    EXPECT_THAT(sim.Stream(UnitName(i)), IsEmpty()) << "unit " << i;
    EXPECT_THAT(sim.Violations(UnitName(i)), IsEmpty()) << "unit " << i;
  }
}

}  // namespace
}  // namespace clitest

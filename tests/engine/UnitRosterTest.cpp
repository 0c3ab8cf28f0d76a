// The station's one list of units: the rows it gives them, with and without
// rows pinned to sockets, what a probe finds in the way of taking a unit, and
// a batch on pinned rows: an empty socket's row gets no worker and never
// reads "Complete", and no other unit takes its row.
#include "engine/StationTexts.h"
#include "engine/UnitRoster.h"
#include "platform/FileIo.h"
#include "tests/support/StationFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using platform::GENERIC_READ;
using platform::GENERIC_WRITE;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

std::vector<std::string> Names(std::initializer_list<int> indices) {
  std::vector<std::string> names;
  for (int i : indices) names.push_back(testsupport::UnitName(i));
  return names;
}

TEST(UnitRosterParseTest, TakesOneSocketPerRowAndNamesWhatIsWrong) {
  struct Case {
    std::string text;
    std::vector<std::string> sockets;  // empty: refused
    std::string errorPart;
  };
  const Case cases[] = {
      {"1-2.1,1-2.2,1-2.3,1-2.4", {"1-2.1", "1-2.2", "1-2.3", "1-2.4"}, ""},
      {" unit-03 , unit-00", {"unit-03", "unit-00"}, ""},
      {"1-1", {"1-1"}, ""},
      {"1-1,1-2,1-3,1-4,1-5,1-6,1-7,1-8", {"1-1", "1-2", "1-3", "1-4", "1-5", "1-6", "1-7", "1-8"}, ""},
      {"1-1,1-2,1-3,1-4,1-5,1-6,1-7,1-8,1-9", {}, "more than 8 rows"},
      {"1-2,,1-3", {}, "row 2 names no socket"},
      {"1-2,", {}, "row 2 names no socket"},
      {"1-2, 1-3,1-2", {}, "socket 1-2 is named twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> sockets{"left over"};
    std::string error;
    const bool parsed = UnitRoster::ParseRows(c.text, sockets, error);
    EXPECT_EQ(parsed, !c.sockets.empty());
    if (parsed) {
      EXPECT_EQ(sockets, c.sockets);
    } else {
      EXPECT_THAT(error, ::testing::HasSubstr(c.errorPart));
      EXPECT_THAT(error, ::testing::HasSubstr(c.text));
      EXPECT_THAT(sockets, ElementsAre("left over")) << "a refused map changes nothing";
    }
  }
}

class UnitRosterTest : public testsupport::StationFixture {
 protected:
  std::string PathOf(int index) const { return sim.ClassFolder() + "/" + UnitName(index); }
  void PlugOnly(std::initializer_list<int> indices) {
    for (int i : indices) sim.Plug(UnitName(i));
  }
  // The unit index each row serves, -1 for an empty row.
  std::vector<int> RowUnits(int plugged) const {
    std::vector<int> rows;
    for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
      int unit = -1;
      for (int i = 0; i < plugged; ++i)
        if (station.Roster().RowPath(slot) == PathOf(i)) unit = i;
      rows.push_back(station.Roster().RowHasUnit(slot) ? unit : -1);
    }
    return rows;
  }
};

TEST_F(UnitRosterTest, RowsFollowTheSourcesOrderOrThePinnedSockets) {
  struct Case {
    const char* name;
    std::vector<int> plugged;
    std::vector<std::string> rows;
    std::vector<int> rowUnits;  // per slot
    int unserved;
  };
  const Case cases[] = {
      {"no map: the source's order", {0, 1, 2}, {}, {0, 1, 2, -1, -1, -1, -1, -1}, 0},
      {"no map, a gap in the names closes up", {0, 2, 3}, {}, {0, 2, 3, -1, -1, -1, -1, -1}, 0},
      {"no map, ten units: the first eight", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {0, 1, 2, 3, 4, 5, 6, 7}, 2},
      {"pinned, socket 3 empty: row 3 stays empty, row 4 keeps its unit",
       {0, 1, 3},
       Names({0, 1, 2, 3}),
       {0, 1, -1, 3, -1, -1, -1, -1},
       0},
      {"pinned out of order", {0, 1, 3}, Names({3, 0}), {3, 0, -1, -1, -1, -1, -1, -1}, 1},
      {"pinned to sockets with no unit", {0}, Names({5, 6}), {-1, -1, -1, -1, -1, -1, -1, -1}, 1},
      {"pinned, a unit in row 8's socket", {9}, Names({0, 1, 2, 3, 4, 5, 6, 9}), {-1, -1, -1, -1, -1, -1, -1, 9}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 10; ++i)
      if (sim.IsPlugged(UnitName(i))) sim.Unplug(UnitName(i));
    for (int i : c.plugged) sim.Plug(UnitName(i));
    station.Roster().SetRows(c.rows);
    EXPECT_EQ(station.RefreshUnitCount(), c.plugged.size());
    EXPECT_EQ(RowUnits(10), c.rowUnits);
    EXPECT_EQ(station.Roster().Unserved(), c.unserved);
    for (const UnitRoster::Unit& unit : station.Roster().Units()) {
      EXPECT_EQ(unit.socket, unit.devicePath.substr(unit.devicePath.rfind('/') + 1));
      if (unit.row != UnitRoster::NO_ROW) {
        EXPECT_EQ(station.Roster().RowPath(unit.row), unit.devicePath);
      }
    }
  }
}

TEST_F(UnitRosterTest, AProbeSaysWhatStandsInTheWayAndWritesNothing) {
  unitsim::UnitOptions busy;
  busy.busy = true;
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1), busy);
  sim.Plug(UnitName(2));
  sim.Plug(UnitName(3));
  // Another station's worker holds unit 2 for its whole batch.
  const platform::HANDLE hold = platform::OpenDevice(PathOf(2).c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_NE(hold, platform::INVALID_HANDLE_VALUE);
  station.RefreshUnitCount();
  ASSERT_EQ(station.Roster().Present(), 4);
  sim.Unplug(UnitName(3));  // pulled between the listing and the probe
  // A folder with pipes that are not FIFOs.
  const std::string notAUnit = PathOf(9);
  ASSERT_EQ(::mkdir(notAUnit.c_str(), 0755), 0);
  scratch.WriteFile(std::string(notAUnit).erase(0, scratch.Path().size() + 1) + "/PIPE00", {1});
  scratch.WriteFile(std::string(notAUnit).erase(0, scratch.Path().size() + 1) + "/PIPE01", {1});

  struct Case {
    std::string path;
    UnitRoster::Take take;
    const char* name;
  };
  const Case cases[] = {
      {PathOf(0), UnitRoster::Take::Free, "free"},          {PathOf(1), UnitRoster::Take::InUse, "in use"},
      {PathOf(2), UnitRoster::Take::InUse, "in use"},       {PathOf(3), UnitRoster::Take::Gone, "gone"},
      {notAUnit, UnitRoster::Take::NotAUnit, "not a unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const UnitRoster::Take take = UnitRoster::Probe(c.path.c_str());
    EXPECT_EQ(take, c.take);
    EXPECT_STREQ(UnitRoster::TakeName(take), c.name);
  }
  // The probe let go: the unit it found free can be held, and the held one is still held.
  const platform::HANDLE again = platform::OpenDevice(PathOf(0).c_str(), GENERIC_READ | GENERIC_WRITE, 0);
  EXPECT_NE(again, platform::INVALID_HANDLE_VALUE);
  platform::CloseHandle(again);
  EXPECT_EQ(platform::OpenDevice(PathOf(2).c_str(), GENERIC_READ | GENERIC_WRITE, 0), platform::INVALID_HANDLE_VALUE);
  platform::CloseHandle(hold);
  for (int i = 0; i < 3; ++i) {
    EXPECT_THAT(sim.Stream(UnitName(i)), IsEmpty()) << "unit " << i;
    EXPECT_THAT(sim.Violations(UnitName(i)), IsEmpty()) << "unit " << i;
  }
}

TEST_F(UnitRosterTest, ARowPinnedToAnEmptySocketGetsNoWorkerAndNoOtherUnitTakesIt) {
  // Rows 1 to 4 pinned to units 0 to 3; unit 2 is not plugged and unit 6
  // sits in a socket the map does not name.
  station.Roster().SetRows(Names({0, 1, 2, 3}));
  PlugOnly({0, 1, 3, 6});
  const auto db = testsupport::PatternBytes(64 * 40, 5);
  const LaunchResult result = Launch({{UpdateKind::DB, db}});
  ASSERT_TRUE(result.started) << result.message;
  EXPECT_EQ(result.message, texts::UnitsNotInRows(1));
  FinishBatch();

  const std::vector<std::uint8_t> expected = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  const std::map<int, int> served = {{0, 0}, {1, 1}, {3, 3}};  // row to unit
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    SCOPED_TRACE("row " + std::to_string(slot + 1));
    const UnitRowState row = board.Snapshot(static_cast<std::uint8_t>(slot));
    if (served.count(slot) != 0) {
      EXPECT_EQ(station.BatchUnits()[slot], PathOf(served.at(slot)));
      EXPECT_EQ(row.kindText, UnitRowState::KindText::Complete);
      EXPECT_EQ(sim.Stream(UnitName(served.at(slot))), expected);
    } else {
      EXPECT_STREQ(station.BatchUnits()[slot], "");
      EXPECT_NE(row.kindText, UnitRowState::KindText::Complete);
      EXPECT_FALSE(station.BoundUnitPresent(static_cast<std::uint8_t>(slot)));
    }
  }
  EXPECT_THAT(sim.Stream(UnitName(6)), IsEmpty());
  // One pause after each of the three workers started: nothing was started for row 3.
  int starts = 0;
  for (const auto& p : clock.Pauses()) starts += p.milliseconds == DownloadStation::START_INTERVAL_MS;
  EXPECT_EQ(starts, 3);
  EXPECT_THAT(messages.Texts(), IsEmpty());
}

TEST_F(UnitRosterTest, ARowWhoseUnitMovedToAnUnmappedSocketDropsTheOldComplete) {
  station.Roster().SetRows(Names({0, 1}));
  PlugOnly({0, 1});
  const auto db = testsupport::PatternBytes(64 * 8, 6);
  RunBatch({{UpdateKind::DB, db}});
  ASSERT_EQ(board.Snapshot(1).kindText, UnitRowState::KindText::Complete);
  // Unit 1 goes to a socket rows= does not name.
  sim.Unplug(UnitName(1));
  sim.Plug(UnitName(5));
  const auto db2 = testsupport::PatternBytes(64 * 8, 7);
  const LaunchResult result = Launch({{UpdateKind::DB, db2}});
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.message, texts::UnitsNotInRows(1));
  FinishBatch();
  EXPECT_EQ(board.Snapshot(0).kindText, UnitRowState::KindText::Complete);
  std::vector<std::uint8_t> both = testsupport::ExpectedStream(false, {{UpdateKind::DB, db}});
  const std::vector<std::uint8_t> second = testsupport::ExpectedStream(false, {{UpdateKind::DB, db2}});
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(sim.Stream(UnitName(0)), both);
  // Row 2's "Complete" spoke of the unit that left; this batch did not serve it.
  EXPECT_NE(board.Snapshot(1).kindText, UnitRowState::KindText::Complete);
  EXPECT_THAT(sim.Stream(UnitName(5)), IsEmpty());
}

TEST_F(UnitRosterTest, NoUnitInANamedSocketRefusesTheLaunch) {
  station.Roster().SetRows(Names({4, 5}));
  PlugOnly({0, 1});
  const LaunchResult result = Launch({{UpdateKind::DB, testsupport::PatternBytes(128, 1)}});
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.message, texts::NO_UNIT_IN_ROWS);
  EXPECT_EQ(station.ConnectedUnitCount(), 2);
  EXPECT_THAT(sim.Stream(UnitName(0)), IsEmpty());
  EXPECT_THAT(sim.Stream(UnitName(1)), IsEmpty());
  // With no unit at all the station's own words stay as they are.
  sim.Unplug(UnitName(0));
  sim.Unplug(UnitName(1));
  EXPECT_EQ(Launch({{UpdateKind::DB, testsupport::PatternBytes(128, 1)}}).message, texts::DEVICE_NOT_CONNECTED);
}

}  // namespace

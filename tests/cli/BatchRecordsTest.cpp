// plenwick-batch and the record store: a store that is not the station's
// refuses the launch and is left as it was; the history takes back the times
// it prints and one station's records; every JSON line and CSV line is valid
// UTF-8 whatever bytes a device path holds.
#include "BatchCliFixture.h"
#include "engine/StationTexts.h"
#include "records/SqliteStore.h"
#include "records/Utf8Text.h"

#include <gmock/gmock.h>

#include <sqlite3.h>

#include <filesystem>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using json = nlohmann::json;

namespace clitest {
namespace {

// Starts plenwick-batch through the fixture's Run and holds its exit status and both streams
// against the store on disk and the simulated units. CsvLines and Fields cut the history's CSV
// into lines and cells, so that a test can count records, or take a start time from one run and
// hand it to the next as an option. The first CSV line is the header, so n records make n + 1
// lines. Records must exist before the history can show them: the tests make them by real batches
// or straight through SqliteStore.
std::vector<std::string> CsvLines(const std::string& csv) {
  std::vector<std::string> lines;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    // The history ends its lines in CRLF and getline cuts at the LF alone; the CR left behind
    // would stick to the last cell.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Cuts at every comma and knows nothing of quotes, so it suits only lines whose cells hold no
// comma. Empty cells inside the line are kept, but one after a final comma is lost: "a,,b," gives
// a, an empty cell and b. The tests read cells 1 to 3: station, start and end.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  return fields;
}

struct ForeignStoreCase {
  const char* name;
  const char* sql;
  // Must match word for word what the program prints in parentheses after the store's path.
  const char* reason;
};

class ForeignStoreLaunchTest : public BatchCliFixture, public ::testing::WithParamInterface<ForeignStoreCase> {};

TEST_P(ForeignStoreLaunchTest, IsRefusedWithStatus2NamingItAndLeftAsItWas) {
  sim.Plug(UnitName(0));
  const std::string store = scratch.File("theirs.sqlite");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, GetParam().sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Read after sqlite3_close, so that the snapshot is the finished file and later differences can
  // only come from the run.
  const auto before = testsupport::ReadBytes(store);
  const CliRun run =
      Run({"--model", "KT-B2", "--db", File("db.tbn", testsupport::PatternBytes(64, 1)), "--records", store});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            std::string("plenwick-batch: ") + texts::RECORDS_NOT_WRITTEN + store + " (" + GetParam().reason + ")\n");
  EXPECT_THAT(run.out, IsEmpty());
  // A unit is plugged and ready, so zero bytes means that the store was refused before the batch
  // wrote anything, not that there was nothing to write to.
  EXPECT_EQ(sim.BytesReceived(UnitName(0)), 0u);
  EXPECT_TRUE(testsupport::ReadBytes(store) == before);
  // A side file left here would show that a write had been started, which comparing the main file
  // alone could miss.
  EXPECT_FALSE(std::filesystem::exists(store + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(store + "-journal"));
}

// The first store has a table called unit_record but SQLite's default application_id of 0, so the
// table's name alone must not pass it. The second sets an application_id and schema version 7,
// above the 3 known here, and must be reported as newer, not as another program's.
INSTANTIATE_TEST_SUITE_P(
    Stores, ForeignStoreLaunchTest,
    ::testing::Values(ForeignStoreCase{"another_programs",
                                       "CREATE TABLE unit_record (id INTEGER, note TEXT);"
                                       "INSERT INTO unit_record VALUES (1, 'theirs');",
                                       "it is another program's database (application_id 0x00000000, user_version 0)"},
                      ForeignStoreCase{
                          "a_newer_stations",
                          "PRAGMA application_id = 1347180370; PRAGMA user_version = 7;"
                          "CREATE TABLE unit_record (id INTEGER);",
                          "it was made by a newer station (schema version 7; this station knows up to 3)"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(BatchCliFixture, SinceTakesTheTimesTheHistoryPrints) {
  sim.Plug(UnitName(0));
  const std::string db = File("db.tbn", testsupport::PatternBytes(64 * 3, 2));
  for (int batch = 0; batch < 3; ++batch) ASSERT_EQ(Run({"--model", "KT-B2", "--db", db}).status, 0);
  const auto all = CsvLines(Run({"--history", "--csv"}).out);
  ASSERT_EQ(all.size(), 4u);
  // From record 2, for example, --since must return records 2 and 3. The bound includes its own
  // record, even though the printed time stops at milliseconds.
  for (std::size_t from = 1; from < all.size(); ++from) {
    const std::string started = Fields(all[from])[2];
    ASSERT_THAT(started, ::testing::MatchesRegex("[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z"));
    const CliRun since = Run({"--history", "--csv", "--since", started});
    ASSERT_EQ(since.status, 0) << since.err;
    const auto lines = CsvLines(since.out);
    // That record and every later one, nothing before it.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end()))
        << "--since " << started;
  }
  // The table's times are the same text.
  const std::string table = Run({"--history"}).out;
  EXPECT_THAT(table, HasSubstr("batch 3  " + Fields(all[3])[2] + " .. " + Fields(all[3])[3]));
}

TEST_F(BatchCliFixture, TheHistoryOfOneStation) {
  {
    records::SqliteStore line1(records::SqliteKind::Store, "line-1"), line2(records::SqliteKind::Store, "line-2");
    ASSERT_TRUE(line1.Open(RecordsPath()));
    ASSERT_TRUE(line2.Open(RecordsPath()));
    // The record of line-2 falls between the two of line-1, so the filter has to pick by station
    // and cannot just take neighbouring records.
    for (auto* store : {&line1, &line2, &line1}) {
      const std::int64_t id = store->BeginUnit(store->BeginBatch("KT-B2"), "No 1.", "/units/a", "");
      ASSERT_TRUE(store->FinishUnit(id, false, "Complete"));
    }
  }
  const auto one = CsvLines(Run({"--history", "--csv", "--station", "line-1"}).out);
  ASSERT_EQ(one.size(), 3u);
  for (std::size_t i = 1; i < one.size(); ++i) EXPECT_EQ(Fields(one[i])[1], "line-1");
  EXPECT_EQ(CsvLines(Run({"--history", "--csv", "--station", "line-2"}).out).size(), 2u);
  // A station without records leaves the header line alone.
  EXPECT_EQ(CsvLines(Run({"--history", "--csv", "--station", "line-9"}).out).size(), 1u);
  EXPECT_EQ(CsvLines(Run({"--history", "--csv"}).out).size(), 4u);
  const CliRun usage = Run({"--model", "KT-B2", "--station", "line-1"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.err, HasSubstr("--station goes with --history"));
}

// A device root whose name holds bytes that are no UTF-8 (a folder named by
// another system's code page).
TEST_F(BatchCliFixture, JsonAndCsvLinesAreValidUtf8WhateverBytesAPathHolds) {
  const std::string root = scratch.File("units-\xFF\xFE");
  unitsim::UnitSimulator odd(root);
  odd.Plug(UnitName(0));
  // The first hex escape ends at t because that is no hex digit; a letter from a to f there would
  // be read as part of the escape.
  odd.Plug("\xE9t\xE9");
  // C0 AF looks like a two-byte sequence but is an overlong form, which UTF-8 forbids, so a check
  // of lead and continuation bytes alone would let it through.
  const std::string db = File("db-\xC0\xAF.tbn", testsupport::PatternBytes(64 * 2, 3));
  const CliRun run = Run({"--model", "KT-B2", "--db", db, "--device-root", root, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // JsonLines parses every line strictly: bytes that are not UTF-8 fail it.
  const auto lines = JsonLines(run.out);
  const auto ended = Events(lines, "batch_ended");
  ASSERT_EQ(ended.size(), 1u) << run.out;
  const std::string shown = records::Utf8Text::Repaired(odd.ClassFolder());
  // Guards the test itself: if the path were already valid, the comparisons below would prove
  // nothing about repair.
  ASSERT_NE(shown, odd.ClassFolder());
  std::set<std::string> devices;
  for (const json& unit : ended[0]["units"]) devices.insert(unit["device"].get<std::string>());
  // Each bad byte becomes one U+FFFD (EF BF BD), so E9 t E9 is shown as mark, t, mark. A set is
  // compared because the order of the units does not matter here.
  EXPECT_EQ(devices, (std::set<std::string>{shown + "/" + UnitName(0), shown + "/\xEF\xBF\xBDt\xEF\xBF\xBD"}));
  for (const json& e : Events(lines, "unit")) EXPECT_THAT(e["device"].get<std::string>(), HasSubstr(shown));

  const CliRun csv = Run({"--history", "--csv"});
  ASSERT_EQ(csv.status, 0);
  // Repairing valid text changes nothing, so equality means the output was valid as printed.
  EXPECT_EQ(csv.out, records::Utf8Text::Repaired(csv.out));
  EXPECT_THAT(csv.out, HasSubstr("," + shown + "/" + UnitName(0) + ","));
  EXPECT_THAT(csv.out, HasSubstr("/db-\xEF\xBF\xBD\xEF\xBF\xBD.tbn,"));
  // The store keeps the bytes as they were.
  records::SqliteStore store;
  ASSERT_TRUE(store.OpenForReading(RecordsPath()));
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].files[0].path, db);
}

}  // namespace
}  // namespace clitest

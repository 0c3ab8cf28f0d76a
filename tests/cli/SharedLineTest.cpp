// Stations of a line sharing one PostgreSQL store that the test starts: each
// a process of its own with its settings (records=, station=), its spool and
// its eight simulated units. Every unit's record reaches the store exactly
// once in its station's name, whatever the server does and even when a
// station is killed between spooling and forwarding.
#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"
#include "tools/unitsim/UnitSimulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ChildProcess;
using testsupport::PostgresServer;

namespace {

// A normal exit gives its code, a death by signal the negated signal number, so a child ended by
// SIGKILL (9) reads -9 and is never mistaken for one that exited.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each test gets a fresh scratch folder and server. Stations have separate homes under that folder
// and share only the two batch files and the store their settings name.
class SharedLineTest : public ::testing::Test {
 protected:
  // A station's own folders and settings: its name and the shared store.
  struct Station {
    std::string name;
    std::string home;
    // The three variables move settings and data under the station's home. XDG_CONFIG_DIRS names a
    // folder the fixture never makes, so settings installed on the test machine cannot leak in.
    std::vector<std::string> Environment() const {
      return {"XDG_CONFIG_HOME=" + home + "/config", "XDG_CONFIG_DIRS=" + home + "/none",
              "XDG_DATA_HOME=" + home + "/data"};
    }
    // Lies under the XDG_DATA_HOME given above; the tests pass it to --records to read what still
    // waits locally.
    std::string Spool() const { return home + "/data/plenwick/spool.sqlite"; }
  };

  Station MakeStation(const std::string& name, const std::string& records) const {
    Station station{name, scratch.File(name)};
    // An ofstream makes no folders and fails silently, so the folder has to exist before the
    // settings are written.
    std::filesystem::create_directories(station.home + "/config/plenwick");
    // The stream is a temporary: it is flushed and closed at the end of the statement, before any
    // station can start and read the file.
    std::ofstream(station.home + "/config/plenwick/plenwick.conf")
        << "station=" << name << "\nrecords=" << records << "\n";
    return station;
  }
  // The station on eight units of its own, one batch (or line mode with `extra`).
  std::unique_ptr<ChildProcess> RunLine(const Station& station, const std::vector<std::string>& extra = {}) const {
    // LINE_STATION takes the device root and the unit count itself and hands the rest to the batch
    // program. --json gives the event lines that the tests search for.
    std::vector<std::string> args = {
        LINE_STATION, station.home + "/devices", "8", "--model", "KT-B2", "--db", db, "--fw", fw, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(args, station.Environment());
  }
  // Runs the batch program directly, without plugging any units: for histories, for launches meant
  // to be refused, and for units that the test simulates itself.
  std::unique_ptr<ChildProcess> Batch(const Station& station, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {PLENWICK_BATCH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, station.Environment());
  }
  // Waits for exactly this count. A surplus record never matches, so duplicates also end in false
  // once the wait runs out.
  bool Reached(int records) const {
    return testsupport::WaitUntil(
        [&] {
          // A query that throws counts as "not yet": the table may still be missing while the
          // first delivery is under way.
          try {
            return server.Sql("SELECT count(*) FROM plenwick.unit_record")[0] == std::to_string(records);
          } catch (const std::exception&) {
            return false;
          }
        },
        30000);
  }

  // Declaration order matters: the two paths at the end are initialised by writing the byte
  // vectors into the scratch folder, so both must already exist.
  testsupport::ScratchDir scratch;
  PostgresServer server;
  // 1280 bytes are exactly 20 blocks of 64, the 20 that the DB entries in the store must show.
  std::vector<std::uint8_t> dbBytes = testsupport::PatternBytes(64 * 20, 5);
  std::vector<std::uint8_t> fwBytes = testsupport::PatternBytes(3000, 6);
  std::string db = scratch.WriteFile("db.tbn", dbBytes);
  std::string fw = scratch.WriteFile("fw.bin", fwBytes);
};

TEST_F(SharedLineTest, SixteenStationsOfEightUnitsWritingAtOnceKeepEveryRecordOnceInItsStationsName) {
  // The schema and the grant are in place before any station starts, as these stations connect as
  // "station", not as "maker" like those of the other tests.
  server.LoadSchema();
  server.GrantStation();
  constexpr int STATIONS = 16;
  std::vector<Station> stations;
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (int s = 0; s < STATIONS; ++s)
    stations.push_back(MakeStation("line-" + std::to_string(s), server.Uri("station")));
  // RunLine returns while its child still runs, so all sixteen overlap; results are collected only
  // after the last one has been launched.
  for (const Station& station : stations) runs.push_back(RunLine(station));
  for (int s = 0; s < STATIONS; ++s) {
    SCOPED_TRACE(stations[s].name);
    const std::string out = runs[s]->ReadAll(ChildProcess::OUT);
    const std::string err = runs[s]->ReadAll(ChildProcess::ERR);
    EXPECT_EQ(ExitStatus(runs[s]->Wait()), 0) << err;
    // With the store up throughout, not even the notice about waiting records may appear.
    EXPECT_EQ(err, "");
    EXPECT_THAT(out, HasSubstr("\"event\":\"batch_ended\",\"batch\":1,\"status\":0,\"complete\":8,\"failed\":0"));
  }
  // Every station has left: what the store holds is all there will be.
  EXPECT_EQ(server.Sql("SELECT count(*) || '/' || count(DISTINCT record_key) FROM plenwick.unit_record")[0], "128/128");
  // The DB file is whole blocks, so its own bytes are hashed. The FW file is 3000 bytes but
  // recorded as 1024 blocks, so its hash is taken over the expected stream instead.
  const std::string dbHash = ContentDigest::Sha256Hex(dbBytes.data(), dbBytes.size());
  const auto fwSent = testsupport::ExpectedFileBytes(UpdateKind::FW, fwBytes);
  const std::string fwHash = ContentDigest::Sha256Hex(fwSent.data(), fwSent.size());
  for (const Station& station : stations) {
    SCOPED_TRACE(station.name);
    // Its eight rows, each once, each unit of its own device root, each Complete with both files.
    const auto rows = server.Sql(
        "SELECT r.row || ' ' || r.device_path || ' ' || r.state || ' ' || r.result || ' ' || "
        "string_agg(f.kind || ':' || f.sha256 || ':' || f.blocks_sent || ':' || f.result, ',' ORDER BY f.position) "
        "FROM plenwick.unit_record r JOIN plenwick.file_entry f USING (record_key) WHERE r.station = '" +
        station.name + "' GROUP BY r.record_key ORDER BY r.row");
    // Stops here on a wrong count, because the loop below indexes eight rows. Sorting by row name
    // works as text only while the numbers have one digit: "No 10." would sort before "No 2.".
    ASSERT_EQ(rows.size(), 8u);
    for (int u = 0; u < 8; ++u)
      EXPECT_EQ(rows[u], "No " + std::to_string(u + 1) + ". " + station.home +
                             "/devices/{8E120C45-4968-4188-BA19-9A82361C8FA8}/" + testsupport::UnitName(u) +
                             " finished Complete DB:" + dbHash + ":20:Complete,FW:" + fwHash + ":1024:Complete");
  }
  // The line's history, one station's, from any station.
  auto history = Batch(stations[0], {"--history", "--csv", "--station", "line-7"});
  const std::string csv = history->ReadAll(ChildProcess::OUT);
  EXPECT_EQ(ExitStatus(history->Wait()), 0);
  EXPECT_EQ(Occurrences(csv, ",line-7,"), 16u) << csv;  // eight units, two files each
  // Sixteen file lines and the header.
  EXPECT_EQ(Occurrences(csv, "\r\n"), 17u);
  auto all = Batch(stations[0], {"--history"});
  const std::string table = all->ReadAll(ChildProcess::OUT);
  EXPECT_EQ(ExitStatus(all->Wait()), 0);
  // The table has one line per unit, not per file. The spaces after the name keep line-1 from
  // matching line-10 to line-15.
  for (const Station& station : stations) EXPECT_EQ(Occurrences(table, "  " + station.name + "  Complete\n"), 8u);
}

TEST_F(SharedLineTest, AStationKilledBetweenSpoolingAndForwardingDeliversAtItsNextStart) {
  // Stopped before the station starts, so its records can get no further than the spool.
  server.Stop(false);
  const Station station = MakeStation("line-1", server.Uri("maker"));
  // Line mode keeps the process alive after its batch, which leaves something to kill.
  auto line = RunLine(station, {"--repeat"});
  // The batch ends with its records in the spool: the server is down.
  std::string out;
  // Read line by line, since a station in line mode does not close its output by itself. An empty
  // result means that the output has ended.
  while (out.find("batch_ended") == std::string::npos) {
    const std::string next = line->ReadLine(ChildProcess::OUT);
    ASSERT_FALSE(next.empty()) << "the station ended";
    out += next;
  }
  EXPECT_THAT(out, HasSubstr("\"status\":0,\"complete\":8"));
  // Seeing this notice before the kill shows that the station had already found the store out of
  // reach.
  EXPECT_THAT(line->ReadLine(ChildProcess::ERR), HasSubstr("Unit records are waiting for the shared store"));
  const int status = line->KillAndWait(SIGKILL);
  // Had the station exited by itself, the rest would prove nothing about a kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  // What waits, as the spool's history shows it.
  auto waiting = Batch(station, {"--history", "--csv", "--records", station.Spool()});
  const std::string csv = waiting->ReadAll(ChildProcess::OUT);
  EXPECT_EQ(ExitStatus(waiting->Wait()), 0);
  EXPECT_EQ(Occurrences(csv, ",line-1,"), 16u) << csv;

  // The station's settings still hold the URI from before, so the server must come back at the
  // same one.
  server.Start();
  // The next start of the station (a launch refused: no units) sends them on.
  auto next = Batch(station, {"--model", "KT-B2", "--db", db, "--units", "folder:" + scratch.File("none")});
  const std::string err = next->ReadAll(ChildProcess::ERR);
  // Status 2 is the refusal for want of units; the waiting records must be delivered all the same.
  EXPECT_EQ(ExitStatus(next->Wait()), 2);
  EXPECT_EQ(err, "plenwick-batch: " + std::string(texts::DEVICE_NOT_CONNECTED) + "\n");
  ASSERT_TRUE(Reached(8));
  EXPECT_EQ(server.Sql("SELECT count(DISTINCT record_key) || ' ' || min(state) || ' ' || max(station) "
                       "FROM plenwick.unit_record")[0],
            "8 finished line-1");
  auto after = Batch(station, {"--history", "--csv", "--records", station.Spool()});
  // Only the header line is left.
  EXPECT_EQ(Occurrences(after->ReadAll(ChildProcess::OUT), "\r\n"), 1u);  // nothing waits
  EXPECT_EQ(ExitStatus(after->Wait()), 0);
}

TEST_F(SharedLineTest, AStationKilledMidBatchItsRecordsReachTheSharedStoreInterrupted) {
  const Station station = MakeStation("line-2", server.Uri("maker"));
  // The simulator lives in the test process, so it outlasts the killed station and can still tell
  // what its units received.
  unitsim::UnitSimulator sim(station.home + "/devices");
  sim.Plug(testsupport::UnitName(0));
  sim.Plug(testsupport::UnitName(1));
  auto child = Batch(station, {"--model", "KT-B2", "--db", db, "--device-root", station.home + "/devices"});
  // Both records are running once both units took the reset probe; the first file waits a second.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return sim.Stream(testsupport::UnitName(1)).size() >= 64; }));
  ASSERT_TRUE(WIFSIGNALED(child->KillAndWait(SIGKILL)));
  ASSERT_EQ(sim.Files(testsupport::UnitName(0)).size(), 0u) << "the kill came too late to be mid-batch";
  // Asks the catalogue, which answers "0" for a missing schema where a query on the table itself
  // would fail.
  EXPECT_EQ(server.Sql("SELECT count(*) FROM pg_namespace WHERE nspname = 'plenwick'")[0], "0")
      << "no record had ended, and none may be delivered running";
  auto next = Batch(station, {"--model", "KT-B2", "--db", db, "--units", "folder:" + scratch.File("none")});
  EXPECT_EQ(ExitStatus(next->Wait()), 2);
  ASSERT_TRUE(Reached(2));
  // The end time is null for an interrupted record. Without coalesce the joined text would be null
  // too, and string_agg would drop the row unnoticed.
  EXPECT_EQ(server.Sql("SELECT string_agg(row || ' ' || state || ' ' || result || ' ' || "
                       "coalesce(ended_at::text, '-'), ',' ORDER BY row) FROM plenwick.unit_record")[0],
            "No 1. interrupted interrupted -,No 2. interrupted interrupted -");
}

TEST_F(SharedLineTest, ServerDownAtTheStartTheBatchEndsAndTheOperatorIsToldOnce) {
  server.Stop(false);
  // The password goes into the settings so that the messages below can be checked for showing ***
  // in its place.
  const Station station = MakeStation("line-3", server.Uri("maker", "s3cret"));
  auto line = RunLine(station);
  const std::string out = line->ReadAll(ChildProcess::OUT);
  const std::string err = line->ReadAll(ChildProcess::ERR);
  // An unreachable store does not fail the batch: the units were updated and their records wait.
  EXPECT_EQ(ExitStatus(line->Wait()), 0) << err;
  EXPECT_THAT(out, HasSubstr("\"status\":0,\"complete\":8"));
  EXPECT_EQ(Occurrences(err, "Unit records are waiting for the shared store " + server.Uri("maker", "***") + " ("), 1u)
      << err;
  // One newline in all, so the notice is the whole of standard error.
  EXPECT_EQ(Occurrences(err, "\n"), 1u) << err;
  EXPECT_THAT(err, Not(HasSubstr("s3cret")));
  // A history of the shared store cannot be read while it is down, and says so.
  auto history = Batch(station, {"--history"});
  const std::string told = history->ReadAll(ChildProcess::ERR);
  // Unlike a batch, a history has nothing to show without the store, so it ends with 2.
  EXPECT_EQ(ExitStatus(history->Wait()), 2);
  EXPECT_THAT(told, HasSubstr("Error : The unit records cannot be read: " + server.Uri("maker", "***") + " ("));
  EXPECT_THAT(told, Not(HasSubstr("s3cret")));
}

TEST_F(SharedLineTest, AConnectionStringLibpqDoesNotTakeRefusesTheLaunch) {
  // "hots" is no libpq keyword, so the string is refused when parsed, whether or not a server
  // runs. It also has the password in keyword form, where the test above has it in a URI.
  const Station station = MakeStation("line-4", "host=/tmp hots=db password=s3cret");
  auto line = RunLine(station);
  const std::string err = line->ReadAll(ChildProcess::ERR);
  EXPECT_EQ(ExitStatus(line->Wait()), 2);
  EXPECT_EQ(err, std::string("plenwick-batch: ") + texts::RECORDS_NOT_WRITTEN +
                     "host=/tmp hots=db password=*** (invalid connection option \"hots\")\n");
}

}  // namespace

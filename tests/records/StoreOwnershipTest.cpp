// The station touches only files that are its own: another program's
// database, a store of a newer station or a spool named as a store is
// refused and left byte for byte as it was; a new store is made safely by
// any number of stations at once; the first version's stores are migrated in
// one transaction; and a user who may read a store but not write its folder
// reads its history.
#include "records/HistoryWriter.h"
#include "records/RecordFields.h"
#include "records/SqliteSchema.h"
#include "records/SqliteStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

using records::SqliteKind;
using records::SqliteStore;
using ::testing::HasSubstr;
using testsupport::ChildProcess;

namespace {

// Runs SQL on a database as another program would; false when it fails.
bool Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// SQL as text with its spacing made plain: one space between words, none
// inside parentheses or before commas.
std::string Plain(const std::string& sql) {
  std::string out;
  for (char c : sql) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ' || out.back() == '(')) continue;
    if ((c == ',' || c == ')') && !out.empty() && out.back() == ' ') out.pop_back();
    out += space ? ' ' : c;
  }
  return out;
}

// The rows of a query, each row's columns joined with "|".
std::vector<std::string> Rows(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const unsigned char* text = sqlite3_column_text(stmt, c);
      if (c != 0) row += '|';
      row += Plain(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

// Every file in a folder with its bytes.
std::map<std::string, std::vector<std::uint8_t>> Folder(const std::string& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = testsupport::ReadBytes(entry.path().string());
  return files;
}

// The schema of the station's first version as it shipped, with a batch of
// two records, one finished with a file: a store the station made before it
// set an application_id.
constexpr const char* VERSION_1_STORE = R"sql(
PRAGMA journal_mode=WAL;
CREATE TABLE batch (id INTEGER PRIMARY KEY, station TEXT NOT NULL, model TEXT NOT NULL, started_at TEXT NOT NULL);
CREATE TABLE unit_record (
  id INTEGER PRIMARY KEY, batch_id INTEGER NOT NULL REFERENCES batch(id), station TEXT NOT NULL, owner TEXT NOT NULL,
  row TEXT NOT NULL, device_path TEXT NOT NULL, serial TEXT NOT NULL, started_at TEXT NOT NULL, ended_at TEXT,
  reset_mode INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL CHECK (state IN ('running', 'finished', 'interrupted')), result TEXT);
CREATE INDEX unit_record_started ON unit_record(started_at);
CREATE INDEX unit_record_running ON unit_record(state) WHERE state = 'running';
CREATE TABLE file_entry (
  id INTEGER PRIMARY KEY, record_id INTEGER NOT NULL REFERENCES unit_record(id), kind TEXT NOT NULL,
  path TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL, blocks_sent INTEGER NOT NULL,
  blocks_announced INTEGER NOT NULL, result TEXT NOT NULL);
CREATE INDEX file_entry_record ON file_entry(record_id);
CREATE TRIGGER unit_record_kept_delete BEFORE DELETE ON unit_record
BEGIN SELECT RAISE(ABORT, 'records are never removed'); END;
INSERT INTO batch VALUES (1, 'line-1', 'KT-B2', '2026-12-01T08:00:00.000Z');
INSERT INTO unit_record VALUES (1, 1, 'line-1', '1:1', 'No 1.', '/units/a', 'SN1', '2026-12-01T08:00:00.100Z',
  '2026-12-01T08:00:09.000Z', 0, 'finished', 'Complete');
INSERT INTO unit_record VALUES (2, 1, 'line-1', '1:1', 'No 2.', '/units/b', '', '2026-12-01T08:00:00.200Z',
  '2026-12-01T08:00:03.000Z', 1, 'finished', 'Error : Packet TX[Data]');
INSERT INTO file_entry VALUES (1, 1, 'DB', '/data/db.tbn', 1000, 'ab12', 15, 15, 'Complete');
INSERT INTO file_entry VALUES (2, 2, 'FW', '/data/fw.bin', 70000, 'cd34', 1024, 1024, 'Complete');
PRAGMA user_version=1;
)sql";

class StoreOwnershipTest : public ::testing::Test {
 protected:
  testsupport::ScratchDir scratch;
  std::string folder = scratch.File("stores");
  std::string path = folder + "/records.sqlite";
  StoreOwnershipTest() { std::filesystem::create_directories(folder); }
};

struct ForeignCase {
  const char* name;
  // Makes the file at the path.
  std::function<void(const std::string& path)> make;
  SqliteKind openedAs;
  const char* reason;
};

class ForeignFileTest : public StoreOwnershipTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFileTest, IsRefusedNamingWhyAndLeftAsItWas) {
  GetParam().make(path);
  const auto before = Folder(folder);
  ASSERT_FALSE(before.empty());
  SqliteStore store(GetParam().openedAs, "line-1");
  EXPECT_FALSE(store.Open(path));
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(store.LastError(), GetParam().reason);
  EXPECT_EQ(store.BeginBatch("KT-B2"), 0);
  store.Close();
  // Not a byte changed, and nothing made beside it (a log, its index, a journal).
  EXPECT_TRUE(Folder(folder) == before);
}

// Another program's database in the rollback journal's mode, with a table and a row.
void OtherProgram(const std::string& path, const std::string& pragmas) {
  ASSERT_TRUE(Sql(path, pragmas + "CREATE TABLE unit_record (id INTEGER, note TEXT); INSERT INTO unit_record VALUES "
                                  "(1, 'theirs'); CREATE TABLE batch (x);"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFileTest,
    ::testing::Values(
        ForeignCase{"another_programs_database", [](const std::string& p) { OtherProgram(p, ""); }, SqliteKind::Store,
                    "it is another program's database (application_id 0x00000000, user_version 0)"},
        ForeignCase{"another_programs_at_version_1",
                    [](const std::string& p) { OtherProgram(p, "PRAGMA user_version=1;"); }, SqliteKind::Store,
                    "it is another program's database (application_id 0x00000000, user_version 1)"},
        ForeignCase{
            "another_programs_with_an_id",
            [](const std::string& p) { OtherProgram(p, "PRAGMA application_id=305419896; PRAGMA user_version=2;"); },
            SqliteKind::Store, "it is another program's database (application_id 0x12345678, user_version 2)"},
        ForeignCase{"another_programs_in_wal_mode",
                    [](const std::string& p) { OtherProgram(p, "PRAGMA journal_mode=WAL;"); }, SqliteKind::Store,
                    "it is another program's database (application_id 0x00000000, user_version 0)"},
        ForeignCase{"a_newer_stations_store",
                    [](const std::string& p) {
                      SqliteStore made;
                      ASSERT_TRUE(made.Open(p)) << made.LastError();
                      made.Close();
                      ASSERT_TRUE(Sql(p, "PRAGMA user_version=4; CREATE TABLE unit_end (x)"));
                    },
                    SqliteKind::Store, "it was made by a newer station (schema version 4; this station knows up to 3)"},
        ForeignCase{"a_spool_as_the_store",
                    [](const std::string& p) {
                      SqliteStore made(SqliteKind::Spool, "line-1");
                      ASSERT_TRUE(made.Open(p)) << made.LastError();
                    },
                    SqliteKind::Store, "it is a station's spool, not its record store"},
        ForeignCase{"the_store_as_a_spool",
                    [](const std::string& p) {
                      SqliteStore made;
                      ASSERT_TRUE(made.Open(p)) << made.LastError();
                    },
                    SqliteKind::Spool, "it is a station's record store, not its spool"},
        ForeignCase{"an_empty_file", [](const std::string& p) { std::ofstream{p}; }, SqliteKind::Store,
                    "it is an empty file, not a station's store"},
        ForeignCase{"not_a_database", [](const std::string& p) { std::ofstream(p) << std::string(4096, 'x'); },
                    SqliteKind::Store, "it is not an SQLite database"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(StoreOwnershipTest, ANewStoreCarriesTheStationsIdAndVersion) {
  for (const SqliteKind kind : {SqliteKind::Store, SqliteKind::Spool}) {
    const std::string file = folder + (kind == SqliteKind::Store ? "/store.sqlite" : "/spool.sqlite");
    SqliteStore store(kind, "line-1");
    ASSERT_TRUE(store.Open(file)) << store.LastError();
    store.Close();
    EXPECT_THAT(Rows(file, "PRAGMA application_id"),
                ::testing::ElementsAre(std::to_string(records::SqliteSchema::ApplicationId(kind))));
    EXPECT_THAT(Rows(file, "PRAGMA user_version"), ::testing::ElementsAre(std::to_string(records::SCHEMA_VERSION)));
    EXPECT_THAT(Rows(file, "PRAGMA journal_mode"), ::testing::ElementsAre("wal"));
  }
  // Nothing else is left beside them: no half-made store under another name.
  std::set<std::string> names;
  for (const auto& [name, bytes] : Folder(folder)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"spool.sqlite", "spool.sqlite-shm", "spool.sqlite-wal", "store.sqlite",
                                          "store.sqlite-shm", "store.sqlite-wal"}));
}

// Stations started together on a machine that has no store yet: every one
// opens it and writes, one schema is made, and no record is lost.
TEST_F(StoreOwnershipTest, StationsMakingANewStoreAtOnceAllOpenIt) {
  constexpr int ROUNDS = 8;
  constexpr int STATIONS = 8;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string store = folder + "/round-" + std::to_string(round) + "/records.sqlite";
    const std::string go = scratch.File("go-" + std::to_string(round));
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (int i = 0; i < STATIONS; ++i)
      stations.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{RECORD_WRITER, store, go}));
    std::ofstream{go};
    for (auto& station : stations) EXPECT_EQ(station->ReadLine(ChildProcess::OUT), "ready");
    stations.clear();
    EXPECT_THAT(Rows(store, "SELECT count(*) FROM unit_record"), ::testing::ElementsAre(std::to_string(2 * STATIONS)));
    EXPECT_THAT(Rows(store, "SELECT count(DISTINCT record_key) FROM unit_record"),
                ::testing::ElementsAre(std::to_string(2 * STATIONS)));
    EXPECT_THAT(Rows(store, "PRAGMA user_version"), ::testing::ElementsAre(std::to_string(records::SCHEMA_VERSION)));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(store).parent_path()))
      names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"records.sqlite", "records.sqlite-shm", "records.sqlite-wal"}));
  }
}

TEST_F(StoreOwnershipTest, AFirstVersionStoreIsMigratedKeepingEveryRecord) {
  ASSERT_TRUE(Sql(path, VERSION_1_STORE));
  {
    SqliteStore store(SqliteKind::Store, "line-1");
    ASSERT_TRUE(store.Open(path)) << store.LastError();
    const auto history = store.History("").value();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].serial, "SN1");
    EXPECT_EQ(history[0].result, "Complete");
    ASSERT_EQ(history[0].files.size(), 1u);
    const records::FileEntry& db = history[0].files[0];
    EXPECT_EQ(db.sha256, "ab12");
    EXPECT_EQ(db.blocksSent, 15u);
    // What the first version did not keep: the unit took whole blocks only; the file's own hash was not taken.
    EXPECT_EQ(db.bytesSent, 15u * 64);
    EXPECT_EQ(db.fileSha256, "");
    EXPECT_EQ(history[1].files[0].bytesSent, 65536u);
    EXPECT_TRUE(history[1].resetMode);
    EXPECT_THAT(history[0].key, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(history[1].key, ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_NE(history[0].key, history[1].key);
    // New records go on from there.
    ASSERT_NE(store.BeginUnit(store.BeginBatch("KT-D5"), "No 1.", "/units/c", ""), 0);
  }
  EXPECT_THAT(Rows(path, "PRAGMA application_id"),
              ::testing::ElementsAre(std::to_string(records::SqliteSchema::STORE_APPLICATION_ID)));
  EXPECT_THAT(Rows(path, "PRAGMA user_version"), ::testing::ElementsAre(std::to_string(records::SCHEMA_VERSION)));
  // A migrated store is the same as a new one: the same tables, columns, indexes and triggers.
  const std::string fresh = folder + "/fresh.sqlite";
  {
    SqliteStore store(SqliteKind::Store, "line-1");
    ASSERT_TRUE(store.Open(fresh));
  }
  const std::string schema = "SELECT type, name, sql FROM sqlite_schema ORDER BY type, name";
  EXPECT_EQ(Rows(path, schema), Rows(fresh, schema));
  // The migrated records are guarded as every other.
  EXPECT_FALSE(Sql(path, "UPDATE unit_record SET result = 'Complete' WHERE id = 2"));
  EXPECT_FALSE(Sql(path, "UPDATE unit_record SET record_key = 'x' WHERE id = 3"));
  EXPECT_FALSE(Sql(path, "DELETE FROM file_entry"));
}

// A store of version 2: each file's whole hash and the bytes its unit took,
// no keys, no application_id yet.
TEST_F(StoreOwnershipTest, AVersion2StoreIsMigratedKeepingWhatItsFilesSay) {
  ASSERT_TRUE(Sql(path, std::string(VERSION_1_STORE) +
                            "ALTER TABLE file_entry ADD COLUMN file_sha256 TEXT NOT NULL DEFAULT '';"
                            "ALTER TABLE file_entry ADD COLUMN bytes_sent INTEGER NOT NULL DEFAULT 0;"
                            "UPDATE file_entry SET file_sha256 = 'whole' || id, bytes_sent = 100 + id;"
                            "PRAGMA user_version=2;"));
  SqliteStore store(SqliteKind::Store, "line-1");
  ASSERT_TRUE(store.Open(path)) << store.LastError();
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].files[0].fileSha256, "whole1");
  EXPECT_EQ(history[0].files[0].bytesSent, 101u);
  EXPECT_EQ(history[1].files[0].bytesSent, 102u);
  EXPECT_THAT(history[0].key, ::testing::MatchesRegex("[0-9a-f]{32}"));
  store.Close();
  EXPECT_THAT(Rows(path, "PRAGMA user_version"), ::testing::ElementsAre(std::to_string(records::SCHEMA_VERSION)));
  EXPECT_THAT(Rows(path, "PRAGMA application_id"),
              ::testing::ElementsAre(std::to_string(records::SqliteSchema::STORE_APPLICATION_ID)));
}

TEST_F(StoreOwnershipTest, AMigrationThatFailsLeavesTheStoreAsItWas) {
  // A version 1 store on which someone made an index under the name the migration needs.
  ASSERT_TRUE(Sql(path, std::string(VERSION_1_STORE) + "CREATE INDEX unit_record_key ON unit_record(row);"));
  const std::string schema = "SELECT type, name, sql FROM sqlite_schema ORDER BY type, name";
  const auto tables = Rows(path, schema);
  const auto records = Rows(path, "SELECT * FROM unit_record");
  SqliteStore store(SqliteKind::Store, "line-1");
  EXPECT_FALSE(store.Open(path));
  EXPECT_THAT(store.LastError(), HasSubstr("unit_record_key already exists"));
  store.Close();
  EXPECT_EQ(Rows(path, schema), tables);
  EXPECT_EQ(Rows(path, "SELECT * FROM unit_record"), records);
  EXPECT_THAT(Rows(path, "PRAGMA user_version"), ::testing::ElementsAre("1"));
  EXPECT_THAT(Rows(path, "PRAGMA application_id"), ::testing::ElementsAre("0"));
}

TEST_F(StoreOwnershipTest, StationsOpeningAFirstVersionStoreAtOnceMigrateItOnce) {
  ASSERT_TRUE(Sql(path, VERSION_1_STORE));
  const std::string go = scratch.File("go");
  std::vector<std::unique_ptr<ChildProcess>> stations;
  for (int i = 0; i < 8; ++i)
    stations.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{RECORD_WRITER, path, go}));
  std::ofstream{go};
  for (auto& station : stations) EXPECT_EQ(station->ReadLine(ChildProcess::OUT), "ready");
  stations.clear();
  EXPECT_THAT(Rows(path, "SELECT count(*), count(DISTINCT record_key) FROM unit_record"),
              ::testing::ElementsAre("18|18"));
  EXPECT_THAT(Rows(path, "SELECT count(*) FROM pragma_table_info('file_entry') WHERE name = 'bytes_sent'"),
              ::testing::ElementsAre("1"));
}

// The history as a user who may read the store and its folder but write
// neither reads it: plenwick-batch --history run as that user.
class ReadOnlyHistoryTest : public StoreOwnershipTest {
 protected:
  // The CSV the unprivileged user gets, with the exit status.
  std::pair<int, std::string> HistoryAsReader() {
    ::chmod(scratch.Path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) ::chmod(entry.path().c_str(), 0444);
    ChildProcess reader({PLENWICK_BATCH, "--history", "--csv", "--records", path}, {}, true);
    const std::string csv = reader.ReadAll(ChildProcess::OUT);
    const std::string err = reader.ReadAll(ChildProcess::ERR);
    const int status = reader.Wait();
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(err, "");
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, csv};
  }
};

TEST_F(ReadOnlyHistoryTest, OfAStoreTheStationLastClosed) {
  {
    SqliteStore store(SqliteKind::Store, "line-1");
    ASSERT_TRUE(store.Open(path));
    const std::int64_t id = store.BeginUnit(store.BeginBatch("KT-B2"), "No 1.", "/units/a", "");
    ASSERT_TRUE(store.FinishUnit(id, false, "Complete"));
  }
  const auto before = Folder(folder);
  const auto [status, csv] = HistoryAsReader();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(csv, HasSubstr(",No 1.,/units/a,,KT-B2,0,finished,Complete,"));
  EXPECT_TRUE(Folder(folder) == before);
}

TEST_F(ReadOnlyHistoryTest, OfAStoreAStationHasOpen) {
  SqliteStore store(SqliteKind::Store, "line-1");
  ASSERT_TRUE(store.Open(path));
  ASSERT_NE(store.BeginUnit(store.BeginBatch("KT-B2"), "No 1.", "/units/a", ""), 0);
  const auto [status, csv] = HistoryAsReader();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(csv, HasSubstr(",No 1.,/units/a,,KT-B2,0,running,"));
}

TEST_F(ReadOnlyHistoryTest, OfAFirstVersionStoreThatKeepsNoLog) {
  ASSERT_TRUE(Sql(path, VERSION_1_STORE));
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
  const auto before = Folder(folder);
  const auto [status, csv] = HistoryAsReader();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(csv,
              HasSubstr(",No 2.,/units/b,,KT-B2,1,finished,Error : Packet TX[Data],FW,/data/fw.bin,70000,,65536,cd34,"
                        "1024,1024,Complete\r\n"));
  EXPECT_TRUE(Folder(folder) == before) << "the reader migrated or changed the store";
}

// Every field of a record is a column of every table that keeps it and a
// column of the CSV, in one order.
TEST_F(StoreOwnershipTest, EveryFieldIsAColumnOfTheStoreAndOfTheCsv) {
  {
    SqliteStore store(SqliteKind::Store, "line-1");
    ASSERT_TRUE(store.Open(path));
  }
  std::string header;
  for (const auto& f : records::UnitFields()) {
    const char* table = f.phase == records::FieldPhase::Batch ? "batch" : "unit_record";
    EXPECT_THAT(Rows(path, std::string("SELECT count(*) FROM pragma_table_info('") + table + "') WHERE name = '" +
                               f.column + "'"),
                ::testing::ElementsAre("1"))
        << f.column;
    header += std::string(header.empty() ? "" : ",") + f.csv;
  }
  for (const auto& f : records::FileFields()) {
    EXPECT_THAT(
        Rows(path, std::string("SELECT count(*) FROM pragma_table_info('file_entry') WHERE name = '") + f.column + "'"),
        ::testing::ElementsAre("1"))
        << f.column;
    header += std::string(",") + f.csv;
  }
  EXPECT_EQ(records::HistoryWriter::CsvHeader(), header);
}

}  // namespace

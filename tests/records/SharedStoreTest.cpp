// A line's shared store on a real PostgreSQL server that each test starts in
// a scratch folder: records go to the station's spool first and reach the
// server exactly once, whether it is down at the start, stopped mid-stream,
// refusing the password or holding another program's schema; the operator is
// told once when records wait and once when they have all gone through; no
// message shows a password.
#include "engine/StationTexts.h"
#include "records/PostgresStore.h"
#include "records/RecordFields.h"
#include "records/SpoolStore.h"
#include "records/StoreTarget.h"
#include "records/Utf8Text.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using records::SpoolStore;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::PostgresServer;

namespace {

// A forwarder that tries a failed server again soon: no test waits out the product's pause.
constexpr std::chrono::milliseconds RETRY{20};
// Upper limit of 30 seconds, in milliseconds, that the waits below hand to WaitUntil.
constexpr int WAIT_MS = 30000;

// What the operator was told, in order; safe from the forwarder's thread.
class Notices {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive every store
  // given the sink. In the fixture it does: the stations are locals of a test body and end before
  // the members.
  SpoolStore::Notice Sink() {
    return [this](const std::string& text) {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
    };
  }
  // Hands back a copy made under the lock, so a test can index it while the forwarder's thread
  // adds more. Two calls in a row may differ in length.
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  // Mutable so that the const reader can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

// One batch of `units` units through a store, as a station's recorder writes
// it: each unit two files and an end; false when any write failed.
bool WriteBatch(records::RecordStore& store, int units, const std::string& model = "KT-D5",
                const std::string& devicePrefix = "/units/unit-") {
  // Zero is the store's answer for a batch or unit that could not be begun, so it ends the writing
  // here and in the loop.
  const std::int64_t batch = store.BeginBatch(model);
  if (batch == 0) return false;
  for (int u = 0; u < units; ++u) {
    // Rows count from 1 while devices and serials count from 0: the first unit is "No 1.",
    // "/units/unit-0" and "SN0".
    const std::int64_t id = store.BeginUnit(batch, "No " + std::to_string(u + 1) + ".",
                                            devicePrefix + std::to_string(u), "SN" + std::to_string(u));
    if (id == 0) return false;
    // Sixty-four copies of one letter from a to f, so it stays a valid hex digest. Unit 7 gets all
    // b, and unit 6 has the same hash as unit 0.
    const std::string hash = std::string(64, static_cast<char>('a' + u % 6));
    // The second hash of a file swaps the first letter for f or e and so keeps its length of 64.
    // The fourth unit (u == 3) fails in its second file and ends with the same error, and only the
    // sixth has the flag set in FinishUnit. A batch needs at least four units to hold a failure,
    // at least six to hold both. The first write that fails stops the rest.
    if (!store.AddFile(id, {"DB", "/data/db.tbn", 1000, hash, 15, 15, "Complete", "f" + hash.substr(1), 960}) ||
        !store.AddFile(id, {"FW", "/data/fw.bin", 70000, hash, 1024, 1024,
                            u == 3 ? "Error : Packet TX[Data]" : "Complete", "e" + hash.substr(1), 65536}) ||
        !store.FinishUnit(id, u == 5, u == 3 ? "Error : Packet TX[Data]" : "Complete"))
      return false;
  }
  return true;
}

class SharedStoreTest : public ::testing::Test {
 protected:
  // An empty spool name means the fixture's own spoolPath; stations meant to be independent need a
  // file each. Opening is expected to work even when the server is down or refuses the role, since
  // only the spool is needed then. The check is an EXPECT because gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  std::unique_ptr<SpoolStore> Station(const std::string& connection, const std::string& name = "line-1",
                                      const std::string& spool = "") {
    auto store =
        std::make_unique<SpoolStore>(connection, spool.empty() ? spoolPath : spool, name, notices.Sink(), RETRY);
    EXPECT_TRUE(store->Open()) << store->LastError();
    return store;
  }
  // The shared store's records: how many, how many keys, how many file entries.
  std::string Counts() const {
    // Gives one text such as "8/8/16" for eight units with two files each. The query throws while
    // the server is away or the schema is not there yet, so callers must allow for that.
    return server.Sql(
        "SELECT (SELECT count(*) FROM plenwick.unit_record) || '/' || "
        "(SELECT count(DISTINCT record_key) FROM plenwick.unit_record) || '/' || "
        "(SELECT count(*) FROM plenwick.file_entry)")[0];
  }
  // Waits for the exact text: Reached(16) wants "16/16/32". An equal number of records and
  // distinct keys shows that no key came twice, and one record too many fails as surely as one too
  // few.
  bool Reached(int records) const {
    return testsupport::WaitUntil(
        [&] {
          // A server still starting or a schema not yet made counts as "not yet" and is asked
          // again, rather than ending the test.
          try {
            return Counts() ==
                   std::to_string(records) + "/" + std::to_string(records) + "/" + std::to_string(2 * records);
          } catch (const std::exception&) {
            return false;
          }
        },
        WAIT_MS);
  }
  // Counts what the station's spool still holds; a record leaves it after delivery, so zero means
  // that all have gone through.
  std::size_t Waiting(const SpoolStore& store) const { return store.History("").value().size(); }
  // Builds the expected text with the product's own function, so tests can compare whole messages.
  // It names the fixture's spoolPath and so fits only stations opened on that spool.
  std::string WaitingNotice(const SpoolStore& store, const std::string& cause) const {
    return texts::RecordsWaiting(store.Name(), cause, spoolPath);
  }

  // Must stay above spoolPath, whose initialiser calls it: members are made in the order they are
  // declared.
  testsupport::ScratchDir scratch;
  std::string spoolPath = scratch.File("data/plenwick/spool.sqlite");
  PostgresServer server;
  // Shared by all stations of a test, so an expected count or an empty list covers all of them
  // together.
  Notices notices;
};

TEST_F(SharedStoreTest, ServerDownAtTheStartRecordsWaitAndGoOnceItAnswers) {
  server.Stop(false);
  auto station = Station(server.Uri("maker"));
  // The batch is never held: every record is written while the server is down.
  ASSERT_TRUE(WriteBatch(*station, 8)) << station->LastError();
  // One notice for eight waiting records: the telling is per outage, not per record or per retry.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return notices.Texts().size() == 1; }, WAIT_MS));
  EXPECT_THAT(notices.Texts()[0], HasSubstr("Unit records are waiting for the shared store " + server.Uri("maker")));
  // The system's own text for a missing path, which shows that the notice carries the real cause
  // of the failed connection.
  EXPECT_THAT(notices.Texts()[0], HasSubstr("No such file or directory"));
  EXPECT_EQ(Waiting(*station), 8u);
  // A second batch in the same outage must not bring a second waiting notice; the one that makes
  // two further down has to be the all-clear.
  ASSERT_TRUE(WriteBatch(*station, 8));
  server.Start();
  ASSERT_TRUE(Reached(16)) << Counts();
  // Waited for separately, because the records can be seen on the server before the spool is
  // emptied and the operator told.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return notices.Texts().size() == 2; }, WAIT_MS));
  EXPECT_EQ(notices.Texts()[1], texts::RecordsThrough(server.Uri("maker")));
  EXPECT_EQ(Waiting(*station), 0u);
  // Ends the station before the last count, so that a notice sent as late as its shutdown would be
  // counted too.
  station.reset();
  EXPECT_EQ(notices.Texts().size(), 2u) << "told more than once";
}

TEST_F(SharedStoreTest, ServerStoppedImmediatelyMidStreamAndStartedAgainLosesAndDoublesNothing) {
  // The schema has to be there before the line starts: the wait for the first records calls Counts
  // without catching what it throws.
  server.LoadSchema();
  server.GrantStation();
  auto station = Station(server.Uri("station"));
  // 320 records in all, so the final wait looks for "320/320/640".
  constexpr int BATCHES = 40, UNITS = 8;
  // Both are written by the line's thread and read by the test's, hence atomic.
  std::atomic<int> written{0};
  std::atomic<bool> failed{false};
  std::thread line([&] {
    for (int b = 0; b < BATCHES && !failed; ++b) {
      failed = !WriteBatch(*station, UNITS);
      ++written;
      // The pause stretches forty batches over at least 80 ms, which leaves room for the server to
      // stop while the line is still writing.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // stoi reads up to the first slash, so "48/48/96" counts as 48. Forty records on the server
  // prove that the stream was flowing before the stop.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return std::stoi(Counts()) >= 5 * UNITS; }, WAIT_MS));
  server.Stop(true);
  // Batches written by the time the stop was done. Fewer than forty means that the rest were
  // written with the server away, which is checked after the join.
  const int atStop = written;
  // The line goes on while the server is away.
  line.join();
  EXPECT_FALSE(failed) << station->LastError();
  EXPECT_LT(atStop, BATCHES) << "the line ended before the server went: nothing was written meanwhile";
  // The server may come back only once the forwarder has noticed the outage; otherwise there might
  // be no waiting notice, and the two notices expected at the end would not come.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !notices.Texts().empty(); }, WAIT_MS));
  server.Start();
  ASSERT_TRUE(Reached(BATCHES * UNITS)) << Counts();
  // Each (station, batch, row) exactly once, with its two files in order.
  EXPECT_EQ(server.Sql("SELECT count(*) FROM (SELECT station, batch_id, row FROM plenwick.unit_record "
                       "GROUP BY 1, 2, 3 HAVING count(*) <> 1) doubled")[0],
            "0");
  EXPECT_EQ(server.Sql("SELECT count(*) FROM plenwick.file_entry WHERE position NOT IN (1, 2)")[0], "0");
  // The spool is new, so its batches are numbered from 1; "1-40" shows that neither the first nor
  // the last was lost.
  EXPECT_EQ(server.Sql("SELECT min(batch_id) || '-' || max(batch_id) FROM plenwick.unit_record")[0],
            "1-" + std::to_string(BATCHES));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return notices.Texts().size() == 2; }, WAIT_MS));
  EXPECT_THAT(notices.Texts()[0], HasSubstr("Unit records are waiting for the shared store"));
  EXPECT_EQ(notices.Texts()[1], texts::RecordsThrough(station->Name()));
  EXPECT_EQ(Waiting(*station), 0u);
}

TEST_F(SharedStoreTest, AuthenticationRefusedIsToldClearlyWithoutThePasswordAndRecordsStayLocal) {
  server.LoadSchema();
  server.GrantStation();
  // Gives this role the station's rights, so the password is the only thing that can keep the
  // records out.
  server.Sql("GRANT plenwick_station TO refused");
  const std::string wrong = "wr0ng-s3cret";
  auto station = Station(server.Uri("refused", wrong));
  // The store's name is its connection with the password masked, and the notices quote that name.
  EXPECT_EQ(station->Name(), server.Uri("refused", "***"));
  ASSERT_TRUE(WriteBatch(*station, 8));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return notices.Texts().size() == 1; }, WAIT_MS));
  const std::string told = notices.Texts()[0];
  EXPECT_THAT(told, HasSubstr("password authentication failed for user \"refused\""));
  EXPECT_THAT(told, HasSubstr(server.Uri("refused", "***")));
  EXPECT_THAT(told, HasSubstr(spoolPath));
  EXPECT_THAT(told, Not(HasSubstr(wrong)));
  EXPECT_THAT(station->LastError(), Not(HasSubstr(wrong)));
  EXPECT_EQ(Waiting(*station), 8u);
  // The schema is loaded and can be counted, so zeros mean that nothing arrived rather than that
  // the query failed.
  EXPECT_EQ(Counts(), "0/0/0");
  // The password is put right on the server: the records go on their own.
  server.Sql("ALTER ROLE refused PASSWORD '" + wrong + "'");
  // The station was not opened again: its forwarder keeps trying with the password it was given,
  // which the server now accepts.
  ASSERT_TRUE(Reached(8)) << Counts();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return notices.Texts().size() == 2; }, WAIT_MS));
  for (const std::string& text : notices.Texts()) EXPECT_THAT(text, Not(HasSubstr(wrong)));
}

struct ForeignSchemaCase {
  // Also the last part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* sql;  // run by the database's owner
  // The cause expected in the notice, compared word for word.
  const char* reason;
};

class ForeignSchemaTest : public SharedStoreTest, public ::testing::WithParamInterface<ForeignSchemaCase> {};

TEST_P(ForeignSchemaTest, IsRefusedLeftAsItWasAndTheRecordsStayLocal) {
  // The one case left out makes the schema itself, and its CREATE SCHEMA would fail if the schema
  // were already there. The others change a schema that was loaded properly.
  if (std::string(GetParam().name) != "another_programs_schema") server.LoadSchema();
  server.Sql(GetParam().sql);
  // The station's role may look: it is told what it sees, not that it may not look.
  server.Sql("GRANT USAGE ON SCHEMA plenwick TO maker; GRANT SELECT ON ALL TABLES IN SCHEMA plenwick TO maker");
  // One line for each column outside the system schemas, such as "plenwick.unit_record.note.text".
  // The fixed order lets the lists from before and after be compared directly.
  const std::string everything =
      "SELECT table_schema || '.' || table_name || '.' || column_name || '.' || data_type "
      "FROM information_schema.columns WHERE table_schema NOT IN ('pg_catalog', 'information_schema') ORDER BY 1";
  const auto tables = server.Sql(everything);
  const auto theirs = server.Sql("SELECT * FROM plenwick.unit_record");
  auto station = Station(server.Uri("maker"));
  ASSERT_TRUE(WriteBatch(*station, 4));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return notices.Texts().size() == 1; }, WAIT_MS));
  EXPECT_EQ(notices.Texts()[0], WaitingNotice(*station, GetParam().reason));
  EXPECT_EQ(Waiting(*station), 4u);
  // Ends the station before looking again, so no later attempt of its forwarder can slip past the
  // comparison.
  station.reset();
  EXPECT_EQ(server.Sql(everything), tables);
  EXPECT_EQ(server.Sql("SELECT * FROM plenwick.unit_record"), theirs);
}

// Each case spoils one thing: the store table is missing, its id is wrong, its version is too
// high, or a column is gone. The function at the end turns the case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Schemas, ForeignSchemaTest,
    ::testing::Values(
        ForeignSchemaCase{"another_programs_schema",
                          "CREATE SCHEMA plenwick; CREATE TABLE plenwick.unit_record (id integer, note text);"
                          "INSERT INTO plenwick.unit_record VALUES (1, 'theirs')",
                          "the schema plenwick in this database is another program's: it has no table plenwick.store"},
        ForeignSchemaCase{"another_programs_store_table", "UPDATE plenwick.store SET application_id = 42",
                          "the schema plenwick in this database is another program's: plenwick.store does not name "
                          "the station"},
        ForeignSchemaCase{"a_newer_stations_schema", "UPDATE plenwick.store SET schema_version = 2",
                          "the schema plenwick in this database has version 2; this station writes 1"},
        ForeignSchemaCase{"changed_columns", "ALTER TABLE plenwick.file_entry DROP COLUMN bytes_sent",
                          "the tables of the schema plenwick do not have the columns this station writes"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(SharedStoreTest, AnotherProgramsTablesElsewhereInTheDatabaseAreLeftAlone) {
  // These tables have the names the station uses, but in the schema that PostgreSQL searches by
  // default. A statement that left out the plenwick prefix would hit them and fail on their
  // columns or add rows.
  server.Sql(
      "CREATE TABLE public.unit_record (id integer, note text); INSERT INTO public.unit_record VALUES (1, 'theirs');"
      "CREATE TABLE public.batch (x text)");
  auto station = Station(server.Uri("maker"));
  ASSERT_TRUE(WriteBatch(*station, 4));
  ASSERT_TRUE(Reached(4)) << Counts() << (notices.Texts().empty() ? "" : notices.Texts()[0]);
  EXPECT_EQ(server.Sql("SELECT * FROM public.unit_record"), std::vector<std::string>{"1|theirs"});
  EXPECT_EQ(server.Sql("SELECT count(*) FROM public.batch")[0], "0");
  EXPECT_TRUE(notices.Texts().empty());
}

TEST_F(SharedStoreTest, TheStationsRoleNeedsOnlySelectAndInsert) {
  server.LoadSchema();
  server.GrantStation();
  auto station = Station(server.Uri("station"));
  ASSERT_TRUE(WriteBatch(*station, 4));
  ASSERT_TRUE(Reached(4)) << Counts() << (notices.Texts().empty() ? "" : notices.Texts()[0]);
  // And that is all it may do.
  for (const char* sql : {"UPDATE plenwick.unit_record SET result = 'Complete'", "DELETE FROM plenwick.file_entry",
                          "CREATE TABLE plenwick.mine (x integer)", "CREATE SCHEMA mine"})
    EXPECT_THROW(server.Sql(sql, "records", "station"), std::runtime_error) << sql;
  EXPECT_TRUE(notices.Texts().empty());
}

TEST_F(SharedStoreTest, ARoleThatMayNotMakeTheSchemaIsToldWhatToDo) {
  // No schema is loaded here, so the station would have to make it with a role that lacks the
  // right to.
  auto station = Station(server.Uri("station"));
  ASSERT_TRUE(WriteBatch(*station, 2));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return notices.Texts().size() == 1; }, WAIT_MS));
  EXPECT_EQ(notices.Texts()[0],
            WaitingNotice(*station,
                          "the database has no schema plenwick and this role cannot make it (ERROR:  permission denied "
                          "for database records); have the database's owner run plenwick-records.sql"));
  EXPECT_EQ(server.Sql("SELECT count(*) FROM pg_namespace WHERE nspname = 'plenwick'")[0], "0");
  // Once the owner has run the schema file and given the role its rights, the records go.
  server.LoadSchema();
  // Must follow the loading, since rights can only be given on tables that exist. The station has
  // been running all along and gets through on a later try.
  server.GrantStation();
  ASSERT_TRUE(Reached(2)) << Counts();
}

TEST_F(SharedStoreTest, StationsMakingTheSchemaAtOnceMakeItOnce) {
  std::vector<std::unique_ptr<SpoolStore>> stations;
  for (int i = 0; i < 8; ++i)
    stations.push_back(Station(server.Uri("maker"), "line-" + std::to_string(i),
                               scratch.File("spool-" + std::to_string(i) + ".sqlite")));
  std::vector<std::thread> lines;
  // Each thread keeps a reference to an element of the vector, which is valid because the vector
  // no longer grows.
  for (auto& s : stations) lines.emplace_back([&s] { EXPECT_TRUE(WriteBatch(*s, 3)); });
  for (auto& t : lines) t.join();
  ASSERT_TRUE(Reached(24)) << Counts() << (notices.Texts().empty() ? "" : notices.Texts()[0]);
  // Stations that lose the race to make the schema must not report it as a failure.
  EXPECT_TRUE(notices.Texts().empty());
  // A single row proves that the schema was filled once, and it holds the id and version by which
  // a station knows its own schema.
  EXPECT_EQ(server.Sql("SELECT application_id || '/' || schema_version FROM plenwick.store"),
            std::vector<std::string>{"1347180370/1"});
  EXPECT_EQ(server.Sql("SELECT count(DISTINCT station) FROM plenwick.unit_record")[0], "8");
}

// The station ends after the server has kept its records and before the
// spool lets them go: the spool then holds records the server holds already.
TEST_F(SharedStoreTest, ARecordDeliveredAgainIsKeptOnce) {
  // With the server down all eight records are still in the spool when it is copied.
  server.Stop(false);
  {
    auto station = Station(server.Uri("maker"));
    ASSERT_TRUE(WriteBatch(*station, 8));
  }
  const std::string copy = scratch.File("spool-before.sqlite");
  std::filesystem::copy_file(spoolPath, copy);
  // SQLite may keep committed records in the log beside the database, so a copy of the main file
  // alone could lack some.
  for (const char* part : {"-wal", "-shm"})
    if (std::filesystem::exists(spoolPath + part)) std::filesystem::copy_file(spoolPath + part, copy + part);
  server.Start();
  {
    auto station = Station(server.Uri("maker"));
    ASSERT_TRUE(Reached(8));
  }
  const auto delivered = server.Sql("SELECT record_key, result FROM plenwick.unit_record ORDER BY 1");
  // The spool as it stood before the delivery, twice over: two front ends of one station forwarding it together.
  for (const char* part : {"", "-wal", "-shm"}) {
    // Removed first because copy_file refuses an existing target, and because a log left from
    // after the delivery must not be joined to the older database.
    std::filesystem::remove(spoolPath + part);
    if (std::filesystem::exists(copy + part)) std::filesystem::copy_file(copy + part, spoolPath + part);
  }
  {
    auto window = Station(server.Uri("maker"));
    auto line = Station(server.Uri("maker"));
    // Both stores share one spool file, so looking through either shows when it is empty.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Waiting(*window) == 0; }, WAIT_MS));
  }
  EXPECT_EQ(Counts(), "8/8/16");
  EXPECT_EQ(server.Sql("SELECT record_key, result FROM plenwick.unit_record ORDER BY 1"), delivered);
}

TEST_F(SharedStoreTest, TheSharedHistoryIsWhatTheStationsSpooled) {
  server.Stop(false);
  std::vector<records::UnitRecord> spooled;
  {
    auto one = Station(server.Uri("maker"), "line-1");
    auto two = Station(server.Uri("maker"), "line-2", scratch.File("spool-2.sqlite"));
    // The bytes FF and FE are not valid UTF-8. The spool keeps them as they are, while the
    // server's copy is expected in repaired form.
    ASSERT_TRUE(WriteBatch(*one, 3, "KT-B2", "/units/\xFF\xFE-"));
    ASSERT_TRUE(WriteBatch(*two, 2, "KT-C3/KT-C4"));
    ASSERT_TRUE(WriteBatch(*one, 1));
    // Collected before the server starts, since delivered records leave the spool: four from
    // line-1 and two from line-2.
    for (const SpoolStore* s : {one.get(), two.get()}) {
      const auto waiting = s->History("").value();
      spooled.insert(spooled.end(), waiting.begin(), waiting.end());
    }
    server.Start();
    ASSERT_TRUE(Reached(6));
  }
  records::PostgresStore shared(server.Uri("maker"));
  ASSERT_TRUE(shared.Connect(false)) << shared.LastError();
  const auto history = shared.History("").value();
  ASSERT_EQ(history.size(), spooled.size());
  // The shared history need not come in the order collected above, so records are matched by key.
  // The pointers hold because history is not changed afterwards.
  std::map<std::string, const records::UnitRecord*> byKey;
  for (const auto& r : history) byKey[r.key] = &r;
  for (const auto& s : spooled) {
    SCOPED_TRACE(s.station + " " + s.row);
    // Checked before the lookup, because [] on a missing key would insert a null pointer that is
    // then dereferenced.
    ASSERT_EQ(byKey.count(s.key), 1u);
    const records::UnitRecord& r = *byKey[s.key];
    // Goes through the field table, so a field added there is compared without a change here.
    for (const auto& f : records::UnitFields())
      EXPECT_EQ(records::TextOf(f, r), records::Utf8Text::Repaired(records::TextOf(f, s))) << f.column;
    ASSERT_EQ(r.files.size(), s.files.size());
    for (std::size_t i = 0; i < s.files.size(); ++i)
      for (const auto& f : records::FileFields())
        EXPECT_EQ(records::TextOf(f, r.files[i]), records::TextOf(f, s.files[i])) << f.column;
  }
  // One station's, and from a moment on.
  const auto two = shared.History(records::HistoryQuery{"", "line-2"}).value();
  ASSERT_EQ(two.size(), 2u);
  for (const auto& r : two) EXPECT_EQ(r.station, "line-2");
  // Start times are compared as text, so their order as text has to be their order in time.
  const std::string last = history.back().startedAt;
  const auto since = shared.History(records::HistoryQuery{last, ""}).value();
  ASSERT_FALSE(since.empty());
  for (const auto& r : since) EXPECT_GE(r.startedAt, last);
  // Something must have been left out; without this a query that ignored the moment would pass.
  EXPECT_LT(since.size(), history.size());
}

// A delivery is one transaction: one record the server refuses (here: one
// that has not ended) keeps the others out too, and they go once it is left out.
TEST_F(SharedStoreTest, ADeliveryIsKeptWholeOrNotAtAll) {
  server.Stop(false);
  std::vector<records::UnitRecord> ended;
  {
    auto station = Station(server.Uri("maker"));
    ASSERT_TRUE(WriteBatch(*station, 3));
    ended = station->History("").value();
  }
  server.Start();
  ASSERT_EQ(ended.size(), 3u);
  std::vector<records::UnitRecord> lot = ended;
  // Put second, after a good record, so that a delivery kept only up to the refusal would leave
  // one record behind. The lot then has four records.
  lot.insert(lot.begin() + 1, ended[0]);
  // A key of its own, so that the record is not passed over as a copy of the first and does reach
  // the server's check.
  lot[1].key = std::string(32, 'f');
  lot[1].state = records::STATE_RUNNING;
  records::PostgresStore shared(server.Uri("maker"));
  // True lets the store make the missing schema; no test step has loaded one here.
  ASSERT_TRUE(shared.Connect(true)) << shared.LastError();
  EXPECT_FALSE(shared.Deliver(lot));
  EXPECT_THAT(shared.LastError(), HasSubstr("violates check constraint"));
  EXPECT_EQ(server.Sql("SELECT count(*) FROM plenwick.unit_record")[0], "0");
  EXPECT_EQ(server.Sql("SELECT count(*) FROM plenwick.file_entry")[0], "0");
  ASSERT_TRUE(shared.Connect(true)) << shared.LastError();
  EXPECT_TRUE(shared.Deliver(ended)) << shared.LastError();
  // And once more, as a spool would after a station ended between the two steps.
  EXPECT_TRUE(shared.Deliver(ended)) << shared.LastError();
  // Three records and six files after two full deliveries: the second was accepted and added
  // nothing.
  EXPECT_EQ(Counts(), "3/3/6");
}

TEST_F(SharedStoreTest, TheHistoryNeverMakesTheSchema) {
  records::PostgresStore shared(server.Uri("maker"));
  // This role may make the schema, as other tests show, so it is the false that holds the store
  // back and not a missing right.
  EXPECT_FALSE(shared.Connect(false));
  EXPECT_EQ(shared.LastError(), "the database holds no station records (it has no schema plenwick)");
  EXPECT_EQ(server.Sql("SELECT count(*) FROM pg_namespace WHERE nspname = 'plenwick'")[0], "0");
}

}  // namespace

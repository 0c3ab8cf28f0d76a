// The record store: what is written reads back exactly, nothing written is
// ever changed except a running record ending once, a killed station's
// records become "interrupted", and a store that cannot be written says so.
#include "records/SqliteStore.h"
#include "records/StoreTarget.h"
#include "records/UtcTime.h"
#include "tests/records/SyncCountingVfs.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using records::FileEntry;
using records::SqliteStore;
using records::UnitRecord;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A second connection to the same database, as another program would open it.
class RawDb {
 public:
  // This connection bypasses SqliteStore, so whatever a test sees through it is held or refused by
  // the database file itself and not by checks in the C++ class.
  explicit RawDb(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~RawDb() { sqlite3_close(db_); }
  // False stands for any SQLite error. An UPDATE or DELETE that matches no row still succeeds and
  // gives true, so a test that expects a refusal must aim at rows that exist.
  bool Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  // Gives the first column of the first row as text. No row, a NULL value and a statement that
  // does not compile all give an empty string: stepping a null statement returns an error code and
  // finalizing it does nothing.
  std::string One(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    // The text belongs to the statement, so it is copied into out before sqlite3_finalize frees
    // it.
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr)
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// A clock that moves one second per reading, from a fixed start.
class SteppingClock {
 public:
  // The count rises after it is used, so the first reading is 06:00:00 exactly, the second
  // 06:00:01, and so on. A test can work out each stored time by counting the readings before it.
  std::chrono::system_clock::time_point operator()() { return start_ + std::chrono::seconds(ticks_++); }

 private:
  std::chrono::system_clock::time_point start_ =
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 22} + std::chrono::hours{6};
  int ticks_ = 0;
};

class RecordStoreTest : public ::testing::Test {
 protected:
  // Declared before path because members are initialized in order of declaration and path is built
  // from it. Each test gets a new fixture object, and so its own scratch folder.
  testsupport::ScratchDir scratch;
  // The data/plenwick folder does not exist at this point; opening the store for writing has to
  // create it.
  std::string path = scratch.File("data/plenwick/records.sqlite");
};

class DurableCommitTest : public RecordStoreTest, public ::testing::WithParamInterface<records::SqliteKind> {};

// A record the station goes on from must survive the power going: each write
// has synced the write-ahead log before it returns, in the store and in the spool.
TEST_P(DurableCommitTest, EveryWriteHasReachedTheDiskWhenItReturns) {
  // Declared before the store, so it is in place when Open runs and is destroyed only after the
  // store has gone.
  recordstest::SyncCountingVfs vfs;
  SqliteStore store(GetParam());
  ASSERT_TRUE(store.Open(path)) << store.LastError();
  const struct {
    const char* what;
    // The writes run in table order and build on each other: the unit needs the batch, the file
    // needs a unit still running, and the end comes last because a finished record takes no more
    // files. The fixed id 1 holds because the database is new.
    std::function<bool()> write;
  } writes[] = {
      {"batch", [&] { return store.BeginBatch("KT-D5") != 0; }},
      {"unit", [&] { return store.BeginUnit(1, "No 1.", "/dev/units/unit-00", "SN-1") != 0; }},
      {"file",
       [&] {
         return store.AddFile(1, {"DB", "/data/db.tbn", 128, "00ff", 2, 2, "Complete", "ff00", 128});
       }},
      {"end", [&] { return store.FinishUnit(1, false, "Complete"); }},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.what);
    // The count is taken anew before each write, so a sync caused by an earlier write or by Open
    // cannot stand in for one this write failed to make.
    const int before = vfs.SyncsOf("-wal");
    // Stops at the first failed write, since the later ones depend on its row.
    ASSERT_TRUE(w.write()) << store.LastError();
    EXPECT_GT(vfs.SyncsOf("-wal"), before);
  }
}

// The same test runs once per kind, and the last argument gives the readable suffix, store or
// spool, in the test's name.
INSTANTIATE_TEST_SUITE_P(Kinds, DurableCommitTest,
                         ::testing::Values(records::SqliteKind::Store, records::SqliteKind::Spool),
                         [](const auto& tested) {
                           return tested.param == records::SqliteKind::Store ? "store" : "spool";
                         });

TEST_F(RecordStoreTest, WhatIsWrittenReadsBackAfterReopening) {
  {
    // The inner block destroys this store before the file is opened again, so the values checked
    // below come from disk and not from anything this object remembers.
    SqliteStore store(records::SqliteKind::Store, SteppingClock{});
    ASSERT_TRUE(store.Open(path)) << store.LastError();
    const std::int64_t batch = store.BeginBatch("KT-D5");
    ASSERT_NE(batch, 0);
    const std::int64_t a = store.BeginUnit(batch, "No 1.", "/dev/units/unit-00", "SN-0042");
    // An empty serial is accepted: the unit still gets a nonzero id.
    const std::int64_t b = store.BeginUnit(batch, "No 2.", "usb:1-2.3", "");
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    ASSERT_TRUE(store.AddFile(a, {"DB", "/data/a db.tbn", 130, "00ff", 2, 2, "Complete", "ff00ff", 128}));
    ASSERT_TRUE(store.AddFile(a, {"FW", "/data/fw.bin", 70000, "11ee", 1024, 1024, "Complete", "ff11ee", 65536}));
    // A send that stopped part way: 1 block sent of 2 announced. The same numbers are expected
    // back below as blocksSent and blocksAnnounced.
    ASSERT_TRUE(store.AddFile(b, {"DB", "/data/a db.tbn", 130, "00ff", 1, 2, "Error : Packet TX[Data]", "ff00ff", 64}));
    // Checked before either FinishUnit, so the running state is seen through the same connection
    // that wrote it.
    EXPECT_EQ(store.History("").value()[0].state, records::STATE_RUNNING);
    ASSERT_TRUE(store.FinishUnit(a, false, "Complete"));
    ASSERT_TRUE(store.FinishUnit(b, true, "Error : Packet TX[Data]"));
  }
  SqliteStore again;
  ASSERT_TRUE(again.Open(path)) << again.LastError();
  const std::vector<UnitRecord> history = again.History("").value();
  ASSERT_EQ(history.size(), 2u);
  const UnitRecord& a = history[0];
  EXPECT_EQ(a.station, testsupport::HostName());
  EXPECT_EQ(a.model, "KT-D5");
  EXPECT_EQ(a.row, "No 1.");
  EXPECT_EQ(a.devicePath, "/dev/units/unit-00");
  EXPECT_EQ(a.serial, "SN-0042");
  EXPECT_FALSE(a.resetMode);
  EXPECT_EQ(a.state, records::STATE_FINISHED);
  EXPECT_EQ(a.result, "Complete");
  // The batch took the first reading, the units the next two; endings follow the adds.
  EXPECT_EQ(a.startedAt, "2026-12-22T06:00:01.000Z");
  // Second 3 is the fourth reading: the batch took 0, the two units 1 and 2, and this record's
  // FinishUnit took the next. The three AddFile calls and the History call between them used none,
  // or this time would be later.
  EXPECT_EQ(a.endedAt, "2026-12-22T06:00:03.000Z");
  ASSERT_EQ(a.files.size(), 2u);
  EXPECT_EQ(a.files[0].kind, "DB");
  EXPECT_EQ(a.files[0].path, "/data/a db.tbn");
  EXPECT_EQ(a.files[0].size, 130u);
  EXPECT_EQ(a.files[0].sha256, "00ff");
  EXPECT_EQ(a.files[1].kind, "FW");
  EXPECT_EQ(a.files[1].blocksSent, 1024u);
  const UnitRecord& b = history[1];
  // Both units were begun with one batch id, and the records must still share it after reopening.
  EXPECT_EQ(b.batchId, a.batchId);
  EXPECT_EQ(b.devicePath, "usb:1-2.3");
  EXPECT_TRUE(b.resetMode);
  EXPECT_EQ(b.result, "Error : Packet TX[Data]");
  ASSERT_EQ(b.files.size(), 1u);
  EXPECT_EQ(b.files[0].blocksSent, 1u);
  EXPECT_EQ(b.files[0].blocksAnnounced, 2u);

  RawDb raw(path);
  // WAL mode is stored in the database file, so a separate connection reports it without having
  // set it.
  EXPECT_EQ(raw.One("PRAGMA journal_mode"), "wal");
}

// One forbidden statement, with the name that its test case carries.
struct Tampering {
  const char* name;
  const char* sql;
};

class NothingIsRewrittenTest : public RecordStoreTest, public ::testing::WithParamInterface<Tampering> {};

// Sets up one finished record with a file and one running record, runs a single statement from
// outside, then compares the history before and after. Both halves matter: the statement must
// report an error, and the rows must be as they were.
TEST_P(NothingIsRewrittenTest, ASecondWriterCannotChangeOrRemoveRecords) {
  SqliteStore store;
  ASSERT_TRUE(store.Open(path));
  const std::int64_t batch = store.BeginBatch("KT-B2");
  const std::int64_t done = store.BeginUnit(batch, "No 1.", "/units/a", "");
  // Without this row DELETE FROM file_entry would match nothing and succeed, and the file_result
  // case would have no target.
  ASSERT_TRUE(store.AddFile(done, {"DB", "/data/db.tbn", 128, "ab", 2, 2, "Complete", "ffab", 128}));
  ASSERT_TRUE(store.FinishUnit(done, false, "Complete"));
  const std::int64_t running = store.BeginUnit(batch, "No 2.", "/units/b", "");
  // The statements name ids 1 and 2 outright. If the numbering differed they could miss their
  // rows, so the test stops here.
  ASSERT_EQ(done, 1);
  ASSERT_EQ(running, 2);
  const auto before = store.History("").value();

  RawDb raw(path);
  EXPECT_FALSE(raw.Exec(GetParam().sql)) << GetParam().sql;

  const auto after = store.History("").value();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].state, before[i].state);
    EXPECT_EQ(after[i].result, before[i].result);
    EXPECT_EQ(after[i].devicePath, before[i].devicePath);
    EXPECT_EQ(after[i].model, before[i].model);
    // The count shows a file entry added or deleted; the check after the loop covers one whose
    // result was rewritten.
    EXPECT_EQ(after[i].files.size(), before[i].files.size());
  }
  EXPECT_EQ(after[0].files[0].result, "Complete");
}

// Id 1 is the finished record and id 2 the running one. The finished_result case adds just one
// space, so even the smallest change must be refused, and running_stays_running alters a result
// without ending the record, which is refused too.
INSTANTIATE_TEST_SUITE_P(
    Tamperings, NothingIsRewrittenTest,
    ::testing::Values(
        Tampering{"finished_result", "UPDATE unit_record SET result = 'Complete ' WHERE id = 1"},
        Tampering{"finished_back_to_running", "UPDATE unit_record SET state = 'running' WHERE id = 1"},
        Tampering{"finished_to_interrupted", "UPDATE unit_record SET state = 'interrupted' WHERE id = 1"},
        Tampering{"running_device_path", "UPDATE unit_record SET device_path = '/units/c' WHERE id = 2"},
        Tampering{"running_stays_running", "UPDATE unit_record SET result = 'x' WHERE id = 2"},
        Tampering{"record_deleted", "DELETE FROM unit_record WHERE id = 2"},
        Tampering{"record_born_finished",
                  "INSERT INTO unit_record (batch_id, station, owner, row, device_path, serial, started_at, state, "
                  "result) VALUES (1, 'h', 'o', 'No 3.', '/u', '', 'now', 'finished', 'Complete')"},
        Tampering{"file_result", "UPDATE file_entry SET result = 'Error' WHERE id = 1"},
        Tampering{"file_deleted", "DELETE FROM file_entry"},
        Tampering{"file_added_to_finished",
                  "INSERT INTO file_entry (record_id, kind, path, size, sha256, blocks_sent, blocks_announced, "
                  "result) VALUES (1, 'FW', '/f', 1, 'x', 1, 1, 'Complete')"},
        Tampering{"batch_model", "UPDATE batch SET model = 'KT-A1'"}, Tampering{"batch_deleted", "DELETE FROM batch"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(RecordStoreTest, ARecordEndsOnceAndTakesNoFilesAfterwards) {
  SqliteStore store;
  ASSERT_TRUE(store.Open(path));
  const std::int64_t id = store.BeginUnit(store.BeginBatch("KT-B2"), "No 1.", "/units/a", "");
  ASSERT_TRUE(store.FinishUnit(id, false, "Error"));
  // The second end asks for another result. It must return false and leave "Error" standing, as
  // the history check below confirms.
  EXPECT_FALSE(store.FinishUnit(id, false, "Complete"));
  EXPECT_FALSE(store.AddFile(id, {"DB", "/d", 64, "ab", 1, 1, "Complete", "ffab", 64}));
  // Ending an id that does not exist must be reported as a failure, although an UPDATE that
  // matches no row is no error to SQLite.
  EXPECT_FALSE(store.FinishUnit(id + 1, false, "Complete"));  // no such record
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].result, "Error");
  EXPECT_THAT(history[0].files, IsEmpty());
}

TEST_F(RecordStoreTest, AStationKilledMidBatchLeavesRecordsTheNextStartMarksInterrupted) {
  {
    SqliteStore store;
    ASSERT_TRUE(store.Open(path));
    // A record that ended normally before the kill. It is there to show that marking interrupted
    // records leaves finished ones alone.
    const std::int64_t id = store.BeginUnit(store.BeginBatch("KT-A1"), "No 1.", "/units/earlier", "");
    ASSERT_TRUE(store.FinishUnit(id, false, "Complete"));
  }
  // The child prints "ready" only after both units and the file entry are written, so reading that
  // line ensures the three rows exist before the kill. If it fails it prints its error instead,
  // which then shows in the assertion message.
  testsupport::ChildProcess station({RECORD_WRITER, path});
  ASSERT_EQ(station.ReadLine(testsupport::ChildProcess::OUT), "ready");
  {
    // The station is alive: its records are its own business.
    SqliteStore meanwhile;
    // Opening for writing is the step that marks the records of dead stations, so this second
    // Open, made while the child still runs, must leave its two records running.
    ASSERT_TRUE(meanwhile.Open(path));
    const auto history = meanwhile.History("").value();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[1].state, records::STATE_RUNNING);
    EXPECT_EQ(history[2].state, records::STATE_RUNNING);
  }
  // SIGKILL cannot be caught, so the child runs no destructor and no FinishUnit. Its two records
  // stay marked as running in the file until the next Open.
  const int status = station.KillAndWait(SIGKILL);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(WTERMSIG(status), SIGKILL);

  SqliteStore restarted;
  ASSERT_TRUE(restarted.Open(path)) << restarted.LastError();
  const auto history = restarted.History("").value();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].state, records::STATE_FINISHED);
  EXPECT_EQ(history[0].result, "Complete");
  // Indexes 1 and 2 are the child's two units, after the earlier record at 0. Their end time stays
  // empty: marking a record interrupted does not make one up.
  for (int i : {1, 2}) {
    SCOPED_TRACE(history[i].row);
    EXPECT_EQ(history[i].state, records::STATE_INTERRUPTED);
    EXPECT_EQ(history[i].result, records::RESULT_INTERRUPTED);
    EXPECT_THAT(history[i].endedAt, IsEmpty());
  }
  EXPECT_EQ(history[1].devicePath, "/units/unit-00");
  ASSERT_EQ(history[1].files.size(), 1u);  // what was recorded before the kill is kept
  EXPECT_EQ(history[1].files[0].result, "Complete");
}

TEST_F(RecordStoreTest, OnlyRunningRecordsOfGoneStationsOnThisHostBecomeInterrupted) {
  {
    // Creates the tables and batch 1, which the rows inserted by hand below refer to.
    SqliteStore store;
    ASSERT_TRUE(store.Open(path));
    store.BeginBatch("KT-B2");
  }
  // The owner text ties a record to one process: its id together with its start time, as the
  // second inserted row relies on.
  const std::string self = SqliteStore::ProcessOwner(::getpid());
  const std::string insert =
      "INSERT INTO unit_record (batch_id, station, owner, row, device_path, serial, started_at, state, record_key) "
      "VALUES ";
  RawDb raw(path);
  // This process, alive; this process id with another start time (a reused id); another host.
  ASSERT_TRUE(raw.Exec(insert + "(1, '" + testsupport::HostName() + "', '" + self +
                       "', 'No 1.', '/alive', '', 'a', 'running', 'k1')"));
  // The process id is alive, so a check on the id alone would leave this record running. Only the
  // differing start time shows that its owner is gone.
  ASSERT_TRUE(raw.Exec(insert + "(1, '" + testsupport::HostName() + "', '" + std::to_string(::getpid()) +
                       ":1', 'No 2.', '/reused', '', 'b', 'running', 'k2')"));
  // The owner 1:1 means nothing in this host's process table, so the station name has to be
  // compared first; otherwise this record would be judged by a local process.
  ASSERT_TRUE(raw.Exec(insert + "(1, 'another-host', '1:1', 'No 3.', '/remote', '', 'c', 'running', 'k3')"));
  SqliteStore store;
  // The marking happens here, after all three rows are in place. The started_at values a, b and c
  // sort in the same order as the ids, so the indexes below fit either order.
  ASSERT_TRUE(store.Open(path));
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[0].state, records::STATE_RUNNING);
  EXPECT_EQ(history[1].state, records::STATE_INTERRUPTED);
  EXPECT_EQ(history[2].state, records::STATE_RUNNING);
}

TEST_F(RecordStoreTest, TwoStationsWritingAtOnceLoseNothing) {
  // The window and plenwick-batch may share one store: each has its own connection.
  SqliteStore window, line;
  ASSERT_TRUE(window.Open(path));
  ASSERT_TRUE(line.Open(path));
  // The model is passed as the device path as well, which lets the check afterwards tell whether a
  // unit ended up under the other station's batch.
  const auto serve = [](records::RecordStore& store, const char* model, std::atomic<int>& failures) {
    for (int batch = 0; batch < 20; ++batch) {
      const std::int64_t id = store.BeginBatch(model);
      for (int unit = 0; unit < 4; ++unit) {
        const std::int64_t record = store.BeginUnit(id, "No " + std::to_string(unit + 1) + ".", model, "");
        // The conditions short-circuit, so a unit adds at most one failure, and the later calls
        // are skipped once an earlier one has failed.
        if (record == 0 || !store.AddFile(record, {"DB", "/d", 64, "ab", 1, 1, "Complete", "ffab", 64}) ||
            !store.FinishUnit(record, false, "Complete"))
          ++failures;
      }
    }
  };
  // Both threads add to this counter, hence the atomic.
  std::atomic<int> failures{0};
  // std::thread copies its arguments, so the store and the counter go in through std::ref to reach
  // the originals.
  std::thread a(serve, std::ref(window), "KT-B2", std::ref(failures));
  std::thread b(serve, std::ref(line), "KT-D5", std::ref(failures));
  // Both threads must be done before the counter, the error texts and the history are read.
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << window.LastError() << " / " << line.LastError();
  const auto history = window.History("").value();
  // Two stations with 20 batches of 4 units each make 160 records; a lost one shows here, and the
  // KT-B2 count below must be exactly half, 80.
  ASSERT_EQ(history.size(), 2u * 20 * 4);
  int b2 = 0;
  for (const UnitRecord& r : history) {
    EXPECT_EQ(r.state, records::STATE_FINISHED);
    EXPECT_EQ(r.devicePath, r.model);  // each record kept with its own batch
    ASSERT_EQ(r.files.size(), 1u);
    b2 += r.model == "KT-B2";
  }
  EXPECT_EQ(b2, 20 * 4);
}

TEST_F(RecordStoreTest, AStoreThatFailsPartWayThroughGivesNoHistoryRatherThanAPart) {
  {
    SqliteStore store;
    ASSERT_TRUE(store.Open(path));
    const std::int64_t batch = store.BeginBatch("KT-B2");
    // Long device paths: a few records per page, the newest in the last pages of the file.
    for (int i = 0; i < 300; ++i)
      ASSERT_NE(store.BeginUnit(batch, "No 1.", "/units/" + std::to_string(i) + std::string(1000, 'u'), ""), 0);
  }
  // The store is closed by now. Closing the last connection moves the write-ahead log into the
  // main file, so the size and the damage below concern the real records.
  const std::uintmax_t size = std::filesystem::file_size(path);
  const std::uintmax_t damaged = 8 * 4096;
  // The damage is 32768 bytes and the file must exceed eight times that, 262144. The 300 paths of
  // over 1000 characters come to more than 300000 bytes on their own, so less than an eighth is
  // wiped and the start stays readable.
  ASSERT_GT(size, 8 * damaged);
  {
    // Opened for both reading and writing because writing alone would truncate the file instead of
    // overwriting its tail.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - damaged));
    const std::string zeros(damaged, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  // The oldest records still read: what History would have returned before the damage is a part.
  ASSERT_EQ(RawDb(path).One("SELECT row FROM unit_record WHERE id = 1"), "No 1.");

  SqliteStore store;
  // Opening must still succeed: the damaged pages are at the end, and the fault shows only when
  // History reaches them.
  ASSERT_TRUE(store.OpenForReading(path)) << store.LastError();
  const auto history = store.History("");
  // The message is evaluated only when the expectation fails, that is when history holds a value,
  // so reading its size there is valid.
  EXPECT_FALSE(history.has_value()) << history->size() << " records given as the whole history";
  // SQLite's own text for a corrupt file, passed on unchanged by LastError.
  EXPECT_EQ(store.LastError(), "database disk image is malformed");
}

TEST_F(RecordStoreTest, AReaderWaitsForAStationThatHoldsTheStoreForAMoment) {
  {
    SqliteStore store;
    ASSERT_TRUE(store.Open(path));
    ASSERT_NE(store.BeginUnit(store.BeginBatch("KT-B2"), "No 1.", "/units/a", ""), 0);
  }
  SqliteStore reader;
  ASSERT_TRUE(reader.OpenForReading(path));
  // Another program holds the store alone, then lets go.
  auto holder = std::make_unique<RawDb>(path);
  // In exclusive locking mode the lock outlasts COMMIT and is dropped when the connection closes,
  // so the store stays held until holder is reset. The inserted batch has no units, which is why
  // the history below still has one record.
  ASSERT_TRUE(
      holder->Exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;"
                   "INSERT INTO batch (station, model, started_at) VALUES ('h', 'KT-D5', 'z'); COMMIT;"));
  // Lets go after 300 ms, while the main thread is already inside History. The main thread does
  // not touch holder until after the join.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.reset();
  });
  const auto history = reader.History("");
  // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program.
  release.join();
  ASSERT_TRUE(history.has_value()) << reader.LastError();
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].devicePath, "/units/a");
}

TEST_F(RecordStoreTest, OpenedForReadingTheStoreIsNeitherMadeNorChanged) {
  SqliteStore missing;
  EXPECT_FALSE(missing.OpenForReading(path));
  EXPECT_EQ(missing.LastError(), "no such file");
  // Not even the folder may appear, whereas Open would create it.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path).parent_path()));
  {
    SqliteStore store;
    ASSERT_TRUE(store.Open(path));
    ASSERT_NE(store.BeginUnit(store.BeginBatch("KT-B2"), "No 1.", "/units/a", ""), 0);
  }
  // Left running by a station on this host that is gone: a reader does not judge it.
  const std::string before = testsupport::ReadText(path);
  SqliteStore reader;
  ASSERT_TRUE(reader.OpenForReading(path));
  const auto history = reader.History("").value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].state, records::STATE_RUNNING);
  // A write on a reading connection gives the usual 0 for failure and leaves a reason in
  // LastError.
  EXPECT_EQ(reader.BeginBatch("KT-B2"), 0);
  EXPECT_EQ(reader.LastError(), "the store is open only to read");
  reader.OpenForReading(path);  // closes the first connection
  // Compared inside EXPECT_TRUE so that a failure does not print the whole binary file.
  EXPECT_TRUE(testsupport::ReadText(path) == before);
}

struct Unwritable {
  const char* name;
  // A function and not a fixed path, because the scratch folder exists only once the test's
  // fixture is built.
  std::function<std::string(const testsupport::ScratchDir&)> make;  // the path to open
};

class UnwritableStoreTest : public RecordStoreTest, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(UnwritableStoreTest, OpeningFailsAndNothingIsWritten) {
  const std::string target = GetParam().make(scratch);
  SqliteStore store;
  EXPECT_FALSE(store.Open(target));
  EXPECT_FALSE(store.IsOpen());
  // The path is kept after a failed Open, so a caller can still say which store could not be
  // opened.
  EXPECT_EQ(store.Path(), target);
  EXPECT_THAT(store.LastError(), ::testing::Not(IsEmpty()));
  // Writing to a store that never opened must fail with 0 and not crash.
  EXPECT_EQ(store.BeginBatch("KT-B2"), 0);
  EXPECT_EQ(store.BeginUnit(1, "No 1.", "/u", ""), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnwritableStoreTest,
                         ::testing::Values(Unwritable{"parent_is_a_file",
                                                      [](const testsupport::ScratchDir& s) {
                                                        // The parent of the database path is an ordinary
                                                        // file, so no folder can be made there.
                                                        s.WriteFile("plain", {1, 2, 3});
                                                        return s.File("plain/records.sqlite");
                                                      }},
                                           Unwritable{"path_is_a_folder",
                                                      [](const testsupport::ScratchDir& s) {
                                                        std::filesystem::create_directories(s.File("records.sqlite"));
                                                        return s.File("records.sqlite");
                                                      }},
                                           Unwritable{"file_is_not_a_database",
                                                      [](const testsupport::ScratchDir& s) {
                                                        // SQLite opens files lazily and notices a bad header
                                                        // only on first access, so Open has to touch the
                                                        // content to fail here.
                                                        std::vector<std::uint8_t> junk(4096, 0x5A);
                                                        return s.WriteFile("records.sqlite", junk);
                                                      }},
                                           Unwritable{"folder_cannot_be_made",
                                                      [](const testsupport::ScratchDir&) {
                                                        // Folders cannot be created under /proc, even by
                                                        // root, so this case does not depend on who runs the
                                                        // tests.
                                                        return std::string("/proc/plenwick-no-such/records.sqlite");
                                                      }}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A date as a user would type it, and the rows expected back in order.
struct Since {
  const char* name;
  const char* since;
  std::vector<std::string> rows;
};

class HistorySinceTest : public RecordStoreTest, public ::testing::WithParamInterface<Since> {};

TEST_P(HistorySinceTest, ListsTheRecordsStartedAtOrAfterTheDate) {
  // Readings: batch 06:00:00, units 06:00:01 .. 06:00:03.
  SqliteStore store(records::SqliteKind::Store, SteppingClock{});
  ASSERT_TRUE(store.Open(path));
  const std::int64_t batch = store.BeginBatch("KT-B2");
  for (const char* row : {"No 1.", "No 2.", "No 3."}) ASSERT_NE(store.BeginUnit(batch, row, "/u", ""), 0);
  std::vector<std::string> rows;
  // Normalize brings each typed form to one that can be compared with the stored start times. A
  // bare 2026-12-22 then lies before 06:00:01 and lists all three records.
  const auto history = store.History(records::UtcTime::Normalize(GetParam().since)).value();
  for (const UnitRecord& r : history) rows.push_back(r.row);
  EXPECT_EQ(rows, GetParam().rows);
}

// The exact_second case shows that the bound is inclusive: No 2. started at 06:00:02 and is
// listed. The same time without Z must give the same rows, so a missing zone counts as UTC, and
// 06:01 shows that seconds may be left out.
INSTANTIATE_TEST_SUITE_P(Dates, HistorySinceTest,
                         ::testing::Values(Since{"day_before", "2026-12-21", {"No 1.", "No 2.", "No 3."}},
                                           Since{"same_day", "2026-12-22", {"No 1.", "No 2.", "No 3."}},
                                           Since{"exact_second", "2026-12-22T06:00:02Z", {"No 2.", "No 3."}},
                                           Since{"between", "2026-12-22T06:00:02", {"No 2.", "No 3."}},
                                           Since{"after_all", "2026-12-22T06:01", {}},
                                           Since{"next_day", "2026-12-23", {}}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace

namespace {

// Where a station keeps its records: --records, else records= in
// plenwick.conf, else the data folder.
TEST(RecordStorePathTest, TheOptionThenTheSettingsFileThenTheDataFolder) {
  testsupport::ScratchDir scratch;
  // The settings folder must exist before a case can write its file. The variables set next point
  // all lookups into the scratch folder, and "none" is never created, so settings installed on the
  // machine cannot interfere.
  std::filesystem::create_directories(scratch.File("config/plenwick"));
  ::setenv("XDG_CONFIG_HOME", scratch.File("config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", scratch.File("none").c_str(), 1);
  ::setenv("XDG_DATA_HOME", scratch.File("data").c_str(), 1);
  const std::string conf = scratch.File("config/plenwick/plenwick.conf");
  struct Case {
    const char* conf;  // nullptr: no settings file
    std::string option;
    std::string expected;
  };
  // The third case has both sources and the option wins. The fourth has a settings file without a
  // records= line, which must fall through to the data folder just as a missing file does.
  const Case cases[] = {
      {nullptr, "", scratch.File("data") + "/plenwick/records.sqlite"},
      {"records=/srv/line-3/records.sqlite\n", "", "/srv/line-3/records.sqlite"},
      {"records=/srv/line-3/records.sqlite\n", "/tmp/mine.sqlite", "/tmp/mine.sqlite"},
      {"units=usb:fff0:0001\n", "", scratch.File("data") + "/plenwick/records.sqlite"},
  };
  for (const Case& c : cases) {
    // Clears the file left by the previous case; removing a file that is not there is no error.
    std::filesystem::remove(conf);
    // The temporary stream closes at the end of this statement, so the text is on file before
    // Choose reads it.
    if (c.conf != nullptr) std::ofstream(conf) << c.conf;
    EXPECT_EQ(records::StoreTarget::Choose(c.option).text, c.expected) << (c.conf ? c.conf : "no settings file");
  }
  // The environment belongs to the whole process, so tests that run later would otherwise look in
  // this test's scratch folder.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME"}) ::unsetenv(v);
}

}  // namespace

// The records a batch leaves, one per served unit, checked against what the
// simulated units recorded: a record reads "Complete" only when its unit
// took exactly its bytes, and each file's SHA-256 is the hash of those bytes.
#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"
#include "engine/UnitWorker.h"
#include "records/BatchRecorder.h"
#include "records/SqliteStore.h"
#include "tests/support/ShortTransferTimeout.h"
#include "tests/support/StationFixture.h"

#include <fstream>

#include <gmock/gmock.h>

#include <sqlite3.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <thread>

using ::testing::IsEmpty;

namespace {

std::string Sha(const std::vector<std::uint8_t>& bytes) { return ContentDigest::Sha256Hex(bytes.data(), bytes.size()); }

struct RecordCase {
  const char* name;
  unitsim::UnitOptions unit;  // the second unit; the first is a plain one
  const char* result;
  bool filesSent;  // the unit got as far as the files
};

unitsim::UnitOptions With(std::function<void(unitsim::UnitOptions&)> set) {
  unitsim::UnitOptions o;
  set(o);
  return o;
}

class UnitRecordsTest : public testsupport::StationFixture, public ::testing::WithParamInterface<RecordCase> {
 protected:
  UnitRecordsTest() { station.SetRecorder(&recorder); }
  ~UnitRecordsTest() override { station.StopWorkers(); }

  // A unit that never answers fails its row within a short time-out.
  testsupport::ShortTransferTimeout timeout;
  records::SqliteStore store;
  bool opened = store.Open(scratch.File("records.sqlite"));
  records::BatchRecorder recorder{store};
};

TEST_P(UnitRecordsTest, EachServedUnitHasOneRecordTellingWhatItGot) {
  ASSERT_TRUE(opened) << store.LastError();
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1), GetParam().unit);
  const auto db = testsupport::PatternBytes(64 * 300 + 7, 11);
  const auto fw = testsupport::PatternBytes(70000, 12);
  const std::map<UpdateKind, std::vector<std::uint8_t>> files = {{UpdateKind::DB, db}, {UpdateKind::FW, fw}};
  LaunchRequest request;
  request.modelCode = 0;
  request.modelName = "KT-D5";
  request.sendUnsentBytes = [](const std::string&) { return true; };
  for (const auto& [kind, bytes] : files) {
    request.ticked[int(kind)] = true;
    request.paths[int(kind)] = scratch.WriteFile(std::string("f-") + UpdateKindName(kind), bytes);
  }
  ASSERT_TRUE(station.Launch(request).started);
  FinishBatch();

  auto history = store.History("").value();
  ASSERT_EQ(history.size(), 2u);
  // Workers start 100 ms apart in virtual time only: their records may come in either order.
  std::sort(history.begin(), history.end(), [](const auto& a, const auto& b) { return a.row < b.row; });
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("unit " + std::to_string(i));
    const records::UnitRecord& r = history[i];
    const std::string name = UnitName(i);
    EXPECT_EQ(r.batchId, recorder.BatchId());
    EXPECT_EQ(r.station, testsupport::HostName());
    EXPECT_EQ(r.model, "KT-D5");
    EXPECT_EQ(r.row, "No " + std::to_string(i + 1) + ".");
    EXPECT_EQ(r.devicePath, sim.ClassFolder() + "/" + name);
    EXPECT_THAT(r.serial, IsEmpty());
    EXPECT_EQ(r.state, records::STATE_FINISHED);
    EXPECT_THAT(r.startedAt, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z"));
    EXPECT_LE(r.startedAt, r.endedAt);
    const bool second = i == 1;
    const char* result = second ? GetParam().result : texts::COMPLETE;
    EXPECT_EQ(r.result, result);
    EXPECT_EQ(r.resetMode, second && GetParam().unit.resetMode);
    const bool exact = sim.Stream(name) == testsupport::ExpectedStream(r.resetMode, files);
    EXPECT_EQ(exact, r.result == texts::COMPLETE) << "a record read Complete without its unit's exact bytes";

    const auto received = sim.Files(name);
    if (second && !GetParam().filesSent) {
      EXPECT_THAT(r.files, IsEmpty());
      continue;
    }
    ASSERT_FALSE(r.files.empty());
    for (std::size_t f = 0; f < r.files.size(); ++f) {
      const records::FileEntry& entry = r.files[f];
      const UpdateKind kind = f == 0 ? UpdateKind::DB : UpdateKind::FW;
      SCOPED_TRACE(entry.kind);
      EXPECT_EQ(entry.kind, UpdateKindName(kind));
      EXPECT_EQ(entry.path, request.paths[int(kind)]);
      EXPECT_EQ(entry.size, files.at(kind).size());
      EXPECT_EQ(entry.fileSha256, Sha(files.at(kind)));
      EXPECT_EQ(entry.blocksAnnounced, kind == UpdateKind::FW ? 1024u : 300u);
      EXPECT_EQ(entry.bytesSent, std::uint64_t{entry.blocksSent} * 64);
      // What the unit itself holds of this file: a record never claims more.
      const std::size_t took = received.size() > f ? received[f].bytes.size() / 64 : 0;
      EXPECT_LE(entry.blocksSent, took) << "the record claims blocks the unit never took";
      if (entry.result == texts::COMPLETE) {
        ASSERT_GT(received.size(), f);
        EXPECT_TRUE(received[f].complete);
        EXPECT_EQ(entry.sha256, Sha(testsupport::ExpectedFileBytes(kind, files.at(kind))));
        EXPECT_EQ(entry.sha256, Sha(received[f].bytes));  // the unit's own bytes
        EXPECT_EQ(entry.blocksSent, entry.blocksAnnounced);
      } else {
        EXPECT_EQ(entry.result, r.result);
        EXPECT_THAT(entry.sha256, IsEmpty()) << "a file the unit did not take whole has no content to vouch for";
        if (received.size() > f) {
          EXPECT_FALSE(received[f].complete);
        }
      }
    }
    if (r.result == texts::COMPLETE) {
      EXPECT_EQ(r.files.size(), 2u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, UnitRecordsTest,
    ::testing::Values(RecordCase{"complete", {}, texts::COMPLETE, true},
                      RecordCase{"unplugged_mid_file", With([](auto& o) { o.unplugAfterBlocks = 120; }),
                                 texts::DATA_TX_FAIL, true},
                      RecordCase{"unplugged_in_firmware", With([](auto& o) { o.unplugAfterBlocks = 300 + 500; }),
                                 texts::DATA_TX_FAIL, true},
                      RecordCase{"busy", With([](auto& o) { o.busy = true; }), texts::UNIT_IN_USE, false},
                      RecordCase{"never_answers", With([](auto& o) { o.neverAnswer = true; }), texts::NO_ANSWER, false},
                      RecordCase{"reset_mode", With([](auto& o) { o.resetMode = true; }), texts::COMPLETE, true}),
    [](const auto& tested) { return std::string(tested.param.name); });

class RecordedHashTest : public testsupport::StationFixture {};

TEST_F(RecordedHashTest, AFileGrowingUnderTheBatchIsRecordedAsTheUnitsGotIt) {
  records::SqliteStore store;
  ASSERT_TRUE(store.Open(scratch.File("records.sqlite")));
  records::BatchRecorder recorder(store);
  station.SetRecorder(&recorder);
  PlugUnits(2);
  const std::string path = scratch.WriteFile("db.tbn", testsupport::PatternBytes(64 * 40, 3));
  // Another program appends to the file once the workers are under way.
  clock.SetHook([&](std::uint32_t ms) {
    if (ms == UnitWorker::PAUSE_BEFORE_FILE_MS) {
      std::ofstream(path, std::ios::app | std::ios::binary) << std::string(6400, 'x');
    }
    return std::uint64_t{0};
  });
  LaunchRequest request;
  request.modelCode = 0;
  request.ticked[0] = true;
  request.paths[0] = path;
  ASSERT_TRUE(station.Launch(request).started);
  FinishBatch();
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), 2u);
  for (const auto& r : history) {
    SCOPED_TRACE(r.row);
    ASSERT_EQ(r.files.size(), 1u);
    const std::string name = r.devicePath.substr(r.devicePath.rfind('/') + 1);
    const auto received = sim.Files(name);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes.size(), 64u * 40);
    EXPECT_EQ(r.files[0].sha256, Sha(received[0].bytes));
    EXPECT_EQ(r.files[0].size, 64u * 40);
  }
}

// Counts what the station tells its record keeper.
class CountingRecorder final : public UnitRecorder {
 public:
  std::string BatchStarting(const Batch&) override {
    ++batches;
    return {};
  }
  bool UnitStarted(std::uint8_t, const char*, const char*) override {
    ++units;
    return true;
  }
  const char* RefusalText() const override { return ""; }
  bool FileEnded(std::uint8_t, UpdateKind, const SentFile& sent, const char*) override {
    ++files;
    blocksReported += sent.blocksTaken;
    return true;
  }
  bool UnitEnded(std::uint8_t, bool, const char*) override {
    ++ends;
    return true;
  }
  std::atomic<int> batches{0}, units{0}, files{0}, ends{0};
  std::atomic<std::uint64_t> blocksReported{0};
};

TEST_F(RecordedHashTest, TheRecordKeeperHearsOfUnitsAndFilesNeverOfBlocks) {
  CountingRecorder recorder;
  station.SetRecorder(&recorder);
  PlugUnits(3);
  RunBatch(
      {{UpdateKind::DB, testsupport::PatternBytes(64 * 5000, 1)}, {UpdateKind::FW, testsupport::PatternBytes(9, 2)}});
  EXPECT_EQ(recorder.batches.load(), 1);
  EXPECT_EQ(recorder.units.load(), 3);
  EXPECT_EQ(recorder.files.load(), 3 * 2);
  EXPECT_EQ(recorder.ends.load(), 3);
  EXPECT_EQ(recorder.blocksReported.load(), 3u * (5000 + 1024));
}

// A store whose writes start failing once the batch is under way, as a full
// disk would: another connection adds a trigger that refuses them.
struct LostWrite {
  const char* name;
  const char* trigger;  // "" = every write succeeds
  int toldSlot;         // the row the message names; -1 = any
};

class RecordWriteFailureTest : public testsupport::StationFixture, public ::testing::WithParamInterface<LostWrite> {
 protected:
  RecordWriteFailureTest() { station.SetRecorder(&recorder); }
  ~RecordWriteFailureTest() override { station.StopWorkers(); }
  bool Sql(const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }

  std::string path = scratch.File("records.sqlite");
  records::SqliteStore store;
  bool opened = store.Open(path);
  records::BatchRecorder recorder{store};
};

TEST_P(RecordWriteFailureTest, RowsSayWhatTheUnitsGotAndTheOperatorIsToldOncePerBatch) {
  ASSERT_TRUE(opened) << store.LastError();
  const bool failing = *GetParam().trigger != 0;
  if (failing) {
    ASSERT_TRUE(Sql(std::string("CREATE TRIGGER disk_full ") + GetParam().trigger +
                    " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  }
  PlugUnits(3);
  const std::map<UpdateKind, std::vector<std::uint8_t>> files = {
      {UpdateKind::DB, testsupport::PatternBytes(64 * 40, 5)}, {UpdateKind::FW, testsupport::PatternBytes(900, 6)}};
  RunBatch(files);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(board.Snapshot(static_cast<std::uint8_t>(i)).kindText, UnitRowState::KindText::Complete);
    EXPECT_EQ(sim.Stream(UnitName(i)), testsupport::ExpectedStream(false, files));
  }
  const std::vector<std::string> told =
      failing ? std::vector<std::string>{texts::RECORDS_NOT_WRITTEN + path} : std::vector<std::string>{};
  EXPECT_EQ(messages.Texts(), told);
  if (GetParam().toldSlot >= 0) {
    EXPECT_EQ(messages.Slots(), std::vector<int>{GetParam().toldSlot});
  }
  EXPECT_EQ(station.AnyRecordNotWritten(), failing);

  // The store writes again: the next batch tells nothing.
  ASSERT_TRUE(Sql("DROP TRIGGER IF EXISTS disk_full"));
  RunBatch(files);
  EXPECT_EQ(messages.Texts(), told);
  EXPECT_FALSE(station.AnyRecordNotWritten());
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), 6u);
  for (std::size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(history[i].result, texts::COMPLETE);
    EXPECT_EQ(history[i].files.size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writes, RecordWriteFailureTest,
    ::testing::Values(LostWrite{"all_written", "", -1}, LostWrite{"no_file_entry", "BEFORE INSERT ON file_entry", -1},
                      LostWrite{"firmware_entry_only", "BEFORE INSERT ON file_entry WHEN NEW.kind = 'FW'", -1},
                      LostWrite{"record_not_finished", "BEFORE UPDATE ON unit_record", -1},
                      LostWrite{"one_unit_only", "BEFORE UPDATE ON unit_record WHEN OLD.row = 'No 2.'", 1}),
    [](const auto& tested) { return std::string(tested.param.name); });

class RecordStoreRefusalTest : public testsupport::StationFixture {};

TEST_F(RecordStoreRefusalTest, AStoreThatCannotBeWrittenRefusesTheLaunch) {
  PlugUnits(2);
  records::SqliteStore store;
  const std::string path = scratch.WriteFile("plain", {1}) + "/records.sqlite";
  ASSERT_FALSE(store.Open(path));
  records::BatchRecorder recorder(store);
  station.SetRecorder(&recorder);
  const LaunchResult result = Launch({{UpdateKind::DB, testsupport::PatternBytes(128, 1)}});
  EXPECT_FALSE(result.started);
  // The cause comes with the store's name.
  EXPECT_EQ(result.message, "Error : The unit records cannot be written: " + path + " (Not a directory)");
  EXPECT_FALSE(station.BatchRunning());
  station.WaitForBatch();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(sim.BytesReceived(UnitName(i)), 0u);
  EXPECT_THAT(messages.Texts(), IsEmpty());
}

// A keeper whose batch row was written but whose unit records cannot be.
class UnitRecordsFailing final : public UnitRecorder {
 public:
  std::string BatchStarting(const Batch&) override { return {}; }
  bool UnitStarted(std::uint8_t, const char*, const char*) override { return false; }
  const char* RefusalText() const override { return "Error : The unit records cannot be written: /full/disk"; }
  bool FileEnded(std::uint8_t, UpdateKind, const SentFile&, const char*) override {
    ++reports;
    return false;
  }
  bool UnitEnded(std::uint8_t, bool, const char*) override {
    ++reports;
    return false;
  }
  std::atomic<int> reports{0};
};

TEST_F(RecordStoreRefusalTest, AWorkerWhoseRecordCannotBeWrittenLeavesItsUnitAloneAndTellsOncePerBatch) {
  PlugUnits(2);
  UnitRecordsFailing recorder;
  station.SetRecorder(&recorder);
  for (int batch = 1; batch <= 2; ++batch) {
    SCOPED_TRACE(batch);
    RunBatch({{UpdateKind::DB, testsupport::PatternBytes(128, 1)}});
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(sim.BytesReceived(UnitName(i)), 0u) << i;
      const UnitRowState row = board.Snapshot(static_cast<std::uint8_t>(i));
      EXPECT_EQ(row.kindText, UnitRowState::KindText::Failure);
      EXPECT_STREQ(row.failure, "Error - No record");
    }
    EXPECT_EQ(recorder.reports.load(), 0);
    EXPECT_TRUE(station.AnyRecordNotWritten());
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>(batch, "Error : The unit records cannot be written: /full/disk"));
  }
}

// Eight workers telling the recorder of their units and files at the same
// moment, batch after batch: each record holds its own unit's file and end,
// none another's.
TEST(RecorderStressTest, EightWorkersAtOnceEachRecordKeepsItsOwnUnitsFileAndEnd) {
  testsupport::ScratchDir scratch;
  records::SqliteStore store;
  ASSERT_TRUE(store.Open(scratch.File("records.sqlite"))) << store.LastError();
  records::BatchRecorder recorder{store};
  constexpr int BATCHES = 10;
  UnitRecorder::Batch batch;
  batch.model = "KT-B2";
  batch.ticked[0] = true;
  batch.paths[0] = "/data/db.tbn";
  batch.sizes[0] = 64 * 8;
  std::string device[UNIT_SLOTS];
  std::string digest[UNIT_SLOTS];
  for (int slot = 0; slot < UNIT_SLOTS; ++slot) {
    device[slot] = "/units/unit-0" + std::to_string(slot);
    digest[slot] = std::string(64, static_cast<char>('a' + slot));
  }
  for (int b = 0; b < BATCHES; ++b) {
    ASSERT_EQ(recorder.BatchStarting(batch), "");
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot)
      workers.emplace_back([&, slot] {
        UnitRecorder::SentFile sent;
        sent.blocksTaken = slot + 1;
        sent.bytesTaken = 64u * (slot + 1);
        sent.sha256 = digest[slot].c_str();
        sent.fileSha256 = digest[slot].c_str();
        const bool ok = recorder.UnitStarted(slot, device[slot].c_str(), "") &&
                        recorder.FileEnded(slot, UpdateKind::DB, sent, texts::DATA_TX_FAIL) &&
                        recorder.UnitEnded(slot, false, texts::DATA_TX_FAIL);
        failures += ok ? 0 : 1;
      });
    for (std::thread& t : workers) t.join();
    EXPECT_EQ(failures.load(), 0) << "batch " << b << ": " << store.LastError();
  }
  const auto history = store.History("").value();
  ASSERT_EQ(history.size(), std::size_t{BATCHES} * UNIT_SLOTS);
  for (const records::UnitRecord& record : history) {
    SCOPED_TRACE(record.row + " of batch " + std::to_string(record.batchId));
    const auto slot = static_cast<int>(std::find(std::begin(device), std::end(device), record.devicePath) - device);
    ASSERT_LT(slot, UNIT_SLOTS) << record.devicePath;
    EXPECT_EQ(record.row, texts::RowName(static_cast<std::uint8_t>(slot)));
    EXPECT_EQ(record.state, "finished");
    EXPECT_EQ(record.result, texts::DATA_TX_FAIL);
    ASSERT_EQ(record.files.size(), 1u);
    EXPECT_EQ(record.files[0].sha256, digest[slot]);
    EXPECT_EQ(record.files[0].blocksSent, static_cast<std::uint32_t>(slot + 1));
  }
}

}  // namespace

// The Batch Update command: its checks in order, the job table it fills, and
// how it starts the workers.
#include "engine/StationTexts.h"
#include "tests/support/StationFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <thread>
#include <vector>

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// Drives the launch command against simulated units and checks both the returned result and what
// it leaves behind: the job table, the running flag and the bytes the units received. Requests are
// built from ticked kinds and paths and go straight to the station, or the fixture's own launch
// helper takes file contents where a test compares what the units were sent. The job table is read
// as kind first, then slot, so JobFlags()[2][5] is the third kind for the sixth row. Units are
// plugged before the launch that is to count them, and flags of served slots are read for their
// final value only after the batch has been waited for.
class BatchLaunchTest : public testsupport::StationFixture {
 protected:
  // Ticks a kind and sets its path together, so a mismatch between the two has to be written into
  // the request by hand afterwards. Kinds not listed keep the defaults of LaunchRequest, and a
  // kind listed twice keeps its last path.
  LaunchRequest Request(std::initializer_list<std::pair<UpdateKind, std::string>> kinds, int model = 0) {
    LaunchRequest r;
    r.modelCode = model;
    for (const auto& [kind, path] : kinds) {
      r.ticked[int(kind)] = true;
      r.paths[int(kind)] = path;
    }
    return r;
  }
  // The default of 128 bytes is two whole 64-byte blocks, so a data file made here has no tail
  // that the units would miss.
  std::string File(const char* name, std::size_t size = 128) {
    return scratch.WriteFile(name, testsupport::PatternBytes(size, 3));
  }
  // Both the flags and the kind count must be zero: cleared flags beside a stale count do not
  // pass.
  bool TableIsClear() const {
    for (const auto& row : station.JobFlags())
      for (std::uint8_t flag : row)
        if (flag != 0) return false;
    return station.SelectedKindCount() == 0;
  }
};

// The first case lacks a unit and a model at once, so its answer about the unit shows which of the
// two checks comes first.
TEST_F(BatchLaunchTest, ChecksRunInOrderAndTheFirstFailureDecides) {
  struct Case {
    std::string name;
    int units;
    int model;
    bool dbTicked;
    std::string dbPath;
    bool voiceTicked;
    std::string voicePath;
    const char* message;
  };
  const std::string db = File("db.tbn");
  const Case cases[] = {
      {"no unit, no model", 0, NO_MODEL, true, db, false, "", texts::DEVICE_NOT_CONNECTED},
      {"no model", 2, NO_MODEL, true, db, false, "", texts::SELECT_MODEL_FIRST},
      {"path but nothing ticked", 2, 0, false, db, false, "", texts::CHECK_FILE_SELECTION},
      {"a ticked kind without a path beside one with", 2, 0, true, db, true, "", texts::CHECK_FILE_SELECTION},
      {"the only ticked kind without a path", 2, 0, false, "", true, "", texts::CHECK_FILE_SELECTION},
  };
  // Carries over from case to case, and the loop only ever plugs: the cases must stay sorted so
  // that the unit count never falls (0, then 2 throughout).
  int plugged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (plugged < c.units) sim.Plug(UnitName(plugged++));
    // Leftovers of an earlier batch must not survive a refused command.
    station.FillJobFlags(Request({{UpdateKind::DB, db}, {UpdateKind::VOICE, db}, {UpdateKind::IMAGE, db}}));
    // Proves the leftover is really there, so the 0 expected after the launch can only come from
    // clearing. No case ticks kind 2, so nothing in the request could set this flag again.
    ASSERT_EQ(station.JobFlags()[2][5], 1);
    LaunchRequest r;
    r.modelCode = c.model;
    r.ticked[0] = c.dbTicked;
    r.paths[0] = c.dbPath;
    r.ticked[1] = c.voiceTicked;
    r.paths[1] = c.voicePath;
    const LaunchResult result = station.Launch(r);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(station.ConnectedUnitCount(), c.units);
    EXPECT_FALSE(station.BatchRunning());
    EXPECT_EQ(station.JobFlags()[2][5], 0);
    // This compares pointers, not characters; it works because the cases take theirs from the same
    // constants. After a refusal over the file selection only the stale flag is required to be
    // gone, while the earlier refusals must leave the whole table clear.
    if (c.message != texts::CHECK_FILE_SELECTION) {
      EXPECT_TRUE(TableIsClear());
    }
  }
  EXPECT_THAT(messages.Texts(), IsEmpty());
  EXPECT_EQ(sim.BytesReceived(UnitName(0)), 0u);
}

TEST_F(BatchLaunchTest, FillsTheTickedRowsForAllSlotsAndStartsOneWorkerPerUnit100msApart) {
  PlugUnits(3);
  const LaunchResult result =
      station.Launch(Request({{UpdateKind::FW, File("fw.bin")}, {UpdateKind::DB, File("db.tbn")}}));
  ASSERT_TRUE(result.started);
  EXPECT_THAT(result.message, IsEmpty());
  EXPECT_EQ(station.SelectedKindCount(), 2);
  EXPECT_THAT(station.JobFlags()[1], Each(0));
  EXPECT_THAT(station.JobFlags()[2], Each(0));
  EXPECT_THAT(station.JobFlags()[3], Each(0));
  // Slots without a unit keep their flags: nothing serves them.
  for (int slot = 3; slot < UNIT_SLOTS; ++slot) EXPECT_EQ(station.JobFlags()[0][slot] + station.JobFlags()[4][slot], 2);
  // The flags of slots 0 to 2 drop from 2 to 0 as the workers serve their two files, so they and
  // the recorded pauses are final only after this wait.
  station.WaitForBatch();
  for (int slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(station.WorkerParams(slot).slot, slot);
    EXPECT_EQ(station.WorkerParams(slot).batch, static_cast<UnitBatch*>(&station));
    EXPECT_EQ(station.JobFlags()[0][slot] + station.JobFlags()[4][slot], 0) << "slot " << slot;
  }
  // Each thread's pauses in order: the launch's, 100 ms after each worker it
  // starts, and each worker's, 1000 ms before and 500 ms after each of its files.
  std::map<std::thread::id, std::vector<std::uint32_t>> pausesByThread;
  // Grouping by thread keeps each thread's own order; in the common list the pauses of the launch
  // and the three workers may interleave differently on each run.
  for (const auto& p : clock.Pauses()) pausesByThread[p.thread].push_back(p.milliseconds);
  std::vector<std::vector<std::uint32_t>> sequences;
  for (const auto& [thread, pauses] : pausesByThread) sequences.push_back(pauses);
  const auto worker = ElementsAre(1000u, 500u, 1000u, 500u);
  // The map is sorted by thread id, which says nothing about who is who, hence the unordered
  // match. Three 100 ms pauses for three units mean the last worker is followed by one too.
  EXPECT_THAT(sequences, UnorderedElementsAre(ElementsAre(100u, 100u, 100u), worker, worker, worker));
  EXPECT_EQ(batchesEnded.load(), 1);
}

TEST_F(BatchLaunchTest, UntickedKindWithAPathAddsNothing) {
  // The window hands over only checked boxes: an unticked kind with a path adds nothing.
  PlugUnits(1);
  LaunchRequest r = Request({{UpdateKind::DB, File("db.tbn")}});
  // Set directly because Request would tick the kind as well.
  r.paths[1] = File("voice.vbn");
  ASSERT_TRUE(station.Launch(r).started);
  EXPECT_EQ(station.SelectedKindCount(), 1);
  EXPECT_THAT(station.JobFlags()[1], Each(0));
}

TEST_F(BatchLaunchTest, FileOf4GiBOrMoreIsRefusedNamingItsKind) {
  PlugUnits(1);
  const std::string big = scratch.File("big.ibn");
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  // Extends the empty file to 4,294,967,296 bytes without writing them: one more than 32 bits can
  // count, and so the smallest size that must be refused. The small DB file beside it does not
  // save the launch, and the unit receives nothing.
  ASSERT_EQ(::ftruncate(fd, std::int64_t{1} << 32), 0);
  ::close(fd);
  const LaunchResult result = station.Launch(Request({{UpdateKind::DB, File("db.tbn")}, {UpdateKind::IMAGE, big}}));
  EXPECT_FALSE(result.started);
  EXPECT_NE(result.message.find("IMAGE"), std::string::npos) << result.message;
  EXPECT_NE(result.message.find("4 GiB"), std::string::npos) << result.message;
  EXPECT_FALSE(station.BatchRunning());
  EXPECT_EQ(sim.BytesReceived(UnitName(0)), 0u);
}

TEST_F(BatchLaunchTest, OnlyTheFirstEightOfMoreUnitsAreServedAndTheOperatorIsTold) {
  for (int units : {10, 200}) {
    SCOPED_TRACE(std::to_string(units) + " units");
    for (int i = 0; i < units; ++i)
      if (!sim.IsPlugged(UnitName(i))) sim.Plug(UnitName(i));
    const auto db = testsupport::PatternBytes(256, 1);
    const LaunchResult result = Launch({{UpdateKind::DB, db}});
    ASSERT_TRUE(result.started) << result.message;
    EXPECT_NE(result.message.find("first 8"), std::string::npos) << result.message;
    // The count covers all plugged units, 10 or 200, not just the eight that get a row.
    EXPECT_EQ(station.ConnectedUnitCount(), units);
    FinishBatch();
    for (int i = 0; i < units; ++i) {
      // Unit 7 is the last one served and unit 8 the first whose stream must stay empty.
      const bool served = i < UNIT_SLOTS;
      EXPECT_EQ(sim.Stream(UnitName(i)).empty(), !served) << "unit " << i;
      sim.Unplug(UnitName(i));
    }
  }
}

TEST_F(BatchLaunchTest, SecondCommandDuringABatchIsRefusedAndLeavesTheBatchAlone) {
  unitsim::UnitOptions slow;
  // The throttled link and the 64 KiB file keep the first batch running long enough for the second
  // command to meet it.
  slow.linkRate = 64 * 1024;
  PlugUnits(2, slow);
  const auto db = testsupport::PatternBytes(64 * 1024, 2);
  ASSERT_TRUE(Launch({{UpdateKind::DB, db}}).started);
  ASSERT_TRUE(station.BatchRunning());
  const LaunchResult again = station.Launch(Request({{UpdateKind::VOICE, File("v.vbn")}}));
  EXPECT_FALSE(again.started);
  EXPECT_EQ(again.message, texts::BATCH_STILL_RUNNING);
  EXPECT_EQ(station.SelectedKindCount(), 1);
  FinishBatch();
  for (int u = 0; u < 2; ++u)
    EXPECT_EQ(sim.Stream(UnitName(u)), testsupport::ExpectedStream(false, {{UpdateKind::DB, db}}));
  // Once it has ended the next command goes ahead.
  EXPECT_TRUE(station.Launch(Request({{UpdateKind::VOICE, File("v.vbn")}})).started);
}

}  // namespace

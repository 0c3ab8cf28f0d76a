// The unit worker's conversation against simulated units.
#include "engine/StationTexts.h"
#include "engine/UnitWorker.h"
#include "platform/FileIo.h"
#include "tests/support/FakeUnitFolder.h"
#include "tests/support/FdPath.h"
#include "tests/support/RecordingUnitRecorder.h"
#include "tests/support/ShortTransferTimeout.h"
#include "tests/support/StationFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <thread>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::ExpectedFileBytes;
using testsupport::ExpectedStream;
using testsupport::PatternBytes;
using KindText = UnitRowState::KindText;
using SizeText = UnitRowState::SizeText;

namespace {

class UnitWorkerTest : public testsupport::StationFixture {
 protected:
  // A launch of the DB file at `path` alone, for a station of the test's own.
  static LaunchRequest DbRequest(const std::string& path) {
    LaunchRequest request;
    request.modelCode = 0;
    request.ticked[static_cast<int>(UpdateKind::DB)] = true;
    request.paths[static_cast<int>(UpdateKind::DB)] = path;
    request.sendUnsentBytes = [](const std::string&) { return true; };
    return request;
  }
  // Every pause notes how many bytes unit 0 had processed once the pipe was drained.
  void MarkPausesWithUnit0() {
    clock.SetHook([this](std::uint32_t) {
      sim.WaitIdle(UnitName(0));
      return sim.BytesReceived(UnitName(0));
    });
  }
  std::vector<std::pair<std::uint32_t, std::uint64_t>> WorkerPauses() const {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    for (const auto& p : clock.Pauses())
      if (p.milliseconds != DownloadStation::START_INTERVAL_MS) out.push_back({p.milliseconds, p.mark});
    return out;
  }
};

TEST_F(UnitWorkerTest, DbAndFwGoOutInOrderWithTheirPauses) {
  PlugUnits(1);
  MarkPausesWithUnit0();
  const auto db = PatternBytes(100, 1);
  const auto fw = PatternBytes(1000, 2);
  RunBatch({{UpdateKind::FW, fw}, {UpdateKind::DB, db}});

  const auto expected = ExpectedStream(false, {{UpdateKind::DB, db}, {UpdateKind::FW, fw}});
  EXPECT_EQ(sim.Stream(UnitName(0)), expected);
  EXPECT_THAT(sim.Violations(UnitName(0)), IsEmpty());
  const std::uint64_t afterBoot = 128, afterDb = afterBoot + 64 + 64;
  EXPECT_THAT(WorkerPauses(), ElementsAre(std::pair{1000u, afterBoot}, std::pair{500u, afterDb},
                                          std::pair{1000u, afterDb}, std::pair{500u, expected.size()}));

  const UnitRowState row = board.Snapshot(0);
  EXPECT_EQ(row.kindText, KindText::Complete);
  EXPECT_EQ(row.sizeText, SizeText::Complete);
  EXPECT_EQ(row.position, 100u);
  EXPECT_EQ(station.JobFlags()[0][0] + station.JobFlags()[4][0], 0);
  EXPECT_EQ(batchesEnded.load(), 1);
}

TEST_F(UnitWorkerTest, FilesAreRecordedAsTheUnitMustStoreThem) {
  struct Case {
    UpdateKind kind;
    std::size_t size;
    std::uint32_t lastBytesSent;  // of the last progress report; 0 when none was made
  };
  const Case cases[] = {
      {UpdateKind::DB, 100, 64},      {UpdateKind::VOICE, 40, 0},    {UpdateKind::IMAGE, 4096, 4096},
      {UpdateKind::DEMO, 192, 192},   {UpdateKind::FW, 0, 65536},    {UpdateKind::FW, 65536, 65536},
      {UpdateKind::FW, 70000, 65536}, {UpdateKind::FW, 1000, 65536},
  };
  PlugUnits(1);
  std::uint8_t seed = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(UpdateKindName(c.kind)) + " of " + std::to_string(c.size));
    const auto file = PatternBytes(c.size, seed++);
    const auto before = board.Snapshot(0);
    RunBatch({{c.kind, file}});
    const auto files = sim.Files(UnitName(0));
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back().kind, static_cast<std::uint8_t>(c.kind));
    EXPECT_EQ(files.back().announcedSize, c.kind == UpdateKind::FW ? 65536u : c.size);
    EXPECT_EQ(files.back().bytes, ExpectedFileBytes(c.kind, file));
    EXPECT_TRUE(files.back().complete);
    EXPECT_THAT(sim.Violations(UnitName(0)), IsEmpty());
    const auto row = board.Snapshot(0);
    EXPECT_EQ(row.kindText, KindText::Complete);
    // A file without a whole block leaves the size figures and the bar as they were.
    EXPECT_EQ(row.bytesSent, c.lastBytesSent == 0 ? before.bytesSent : c.lastBytesSent);
  }
}

// Keeps every ShowProgress call so the percentages can be checked block by block.
class ProgressLog final : public StatusPanel {
 public:
  explicit ProgressLog(StatusPanel& next) : next_(next) {}
  void ResetRow(std::uint8_t s) override { next_.ResetRow(s); }
  void ShowUpdateKind(std::uint8_t s, UpdateKind k) override { next_.ShowUpdateKind(s, k); }
  void BeginProgress(std::uint8_t s) override {
    if (onBegin) onBegin();
    next_.BeginProgress(s);
  }
  void ShowProgress(std::uint8_t s, std::uint32_t percent, std::uint32_t sent, std::uint32_t total) override {
    percents.push_back(percent);
    if (onProgress) onProgress(sent);
    next_.ShowProgress(s, percent, sent, total);
  }
  void ShowWaiting(std::uint8_t s) override { next_.ShowWaiting(s); }
  void ShowComplete(std::uint8_t s) override { next_.ShowComplete(s); }
  void ShowFailure(std::uint8_t s, const char* t) override { next_.ShowFailure(s, t); }
  std::vector<std::uint32_t> percents;
  std::function<void()> onBegin;
  std::function<void(std::uint32_t)> onProgress;

 private:
  StatusPanel& next_;
};

TEST_F(UnitWorkerTest, PercentRunsToOneHundredWithTheLastBlock) {
  PlugUnits(1);
  ProgressLog log(board);
  DownloadStation logged(log, messages, clock, {});
  const LaunchRequest request = DbRequest(scratch.WriteFile("db", PatternBytes(3 * 64 + 10, 4)));
  ASSERT_TRUE(logged.Launch(request).started);
  logged.WaitForBatch();
  EXPECT_THAT(log.percents, ElementsAre(33u, 66u, 100u));
}

struct PercentCase {
  const char* name;
  std::uint32_t blocksSent;
  std::uint32_t blockCount;
  std::uint32_t percent;
};

class PercentDoneTest : public ::testing::TestWithParam<PercentCase> {};

// A file just under 4 GiB has 67,108,863 blocks: beyond about 2.7 GB sent,
// 100 x blocks no longer fits in 32 bits.
TEST_P(PercentDoneTest, TheBarFollowsTheBlocksSentUpToTheLargestFile) {
  EXPECT_EQ(UnitWorker::PercentDone(GetParam().blocksSent, GetParam().blockCount), GetParam().percent);
}

constexpr std::uint32_t BLOCKS_UNDER_4_GIB = 0xFFFFFFFFu / 64;

INSTANTIATE_TEST_SUITE_P(Sizes, PercentDoneTest,
                         ::testing::Values(PercentCase{"first_block_of_three", 1, 3, 33},
                                           PercentCase{"nothing_yet", 0, BLOCKS_UNDER_4_GIB, 0},
                                           PercentCase{"half", BLOCKS_UNDER_4_GIB / 2, BLOCKS_UNDER_4_GIB, 49},
                                           PercentCase{"last_that_fits_32_bits", 42949672, BLOCKS_UNDER_4_GIB, 63},
                                           PercentCase{"first_beyond_32_bits", 42949673, BLOCKS_UNDER_4_GIB, 64},
                                           PercentCase{"one_block_short", BLOCKS_UNDER_4_GIB - 1, BLOCKS_UNDER_4_GIB,
                                                       99},
                                           PercentCase{"all", BLOCKS_UNDER_4_GIB, BLOCKS_UNDER_4_GIB, 100}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(UnitWorkerTest, ResetModeUnitGetsNoBootCommandsWhileItsNeighbourDoes) {
  sim.Plug(UnitName(0));
  unitsim::UnitOptions reset;
  reset.resetMode = true;
  sim.Plug(UnitName(1), reset);
  const auto db = PatternBytes(256, 5);
  const auto fw = PatternBytes(2000, 6);
  RunBatch({{UpdateKind::DB, db}, {UpdateKind::FW, fw}});

  EXPECT_THAT(messages.Texts(), ElementsAre(texts::UNIT_IN_RESET_MODE));
  EXPECT_THAT(messages.Slots(), ElementsAre(1));  // the box names the reset unit's row
  EXPECT_EQ(sim.Stream(UnitName(0)), ExpectedStream(false, {{UpdateKind::DB, db}, {UpdateKind::FW, fw}}));
  EXPECT_EQ(sim.Stream(UnitName(1)), ExpectedStream(true, {{UpdateKind::DB, db}, {UpdateKind::FW, fw}}));
  for (int slot : {0, 1}) EXPECT_EQ(board.Snapshot(slot).kindText, KindText::Complete);
}

struct FailureCase {
  std::string name;
  unitsim::UnitOptions options;
  std::size_t dbSize;  // 0: DB not ticked
  bool fw;
  bool deleteFiles;                   // the chosen files are gone when the worker gets to them
  std::vector<std::string> messages;  // what the operator is shown
  const char* rowText;                // the row's kind text afterwards
  int failedKind;                     // its flag stays set
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Units that stop answering fail their rows within a short time-out.
class UnitWorkerFailureTest : public UnitWorkerTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  testsupport::ShortTransferTimeout timeout;
};

unitsim::UnitOptions Options(void (*set)(unitsim::UnitOptions&)) {
  unitsim::UnitOptions o;
  set(o);
  return o;
}

TEST_P(UnitWorkerFailureTest, EndsClosingWhatItOpenedAndReportsNothingMore) {
  const FailureCase& c = GetParam();
  sim.Plug(UnitName(0), c.options);
  // A drained pipe at each pause makes the moment of a self-unplug repeatable.
  MarkPausesWithUnit0();
  std::map<UpdateKind, std::vector<std::uint8_t>> files;
  if (c.dbSize) files[UpdateKind::DB] = PatternBytes(c.dbSize, 7);
  if (c.fw) files[UpdateKind::FW] = PatternBytes(500, 8);
  LaunchRequest request;
  request.modelCode = 0;
  for (const auto& [kind, bytes] : files) {
    request.ticked[int(kind)] = true;
    request.paths[int(kind)] = scratch.WriteFile(UpdateKindName(kind), bytes);
    if (c.deleteFiles) std::filesystem::remove(request.paths[int(kind)]);
  }
  ASSERT_TRUE(station.Launch(request).started);
  FinishBatch();

  EXPECT_EQ(messages.Texts(), c.messages);
  const UnitRowState row = board.Snapshot(0);
  EXPECT_EQ(row.kindText, KindText::Failure);
  EXPECT_STREQ(row.failure, c.rowText);
  EXPECT_NE(row.sizeText, SizeText::Complete);
  EXPECT_EQ(station.Usb().PipeHandle(0, CUsb::OUT_PIPE), platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(station.Usb().PipeHandle(0, CUsb::IN_PIPE), platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::StationFdsUnder(scratch.Path()), 0);
  EXPECT_EQ(station.JobFlags()[c.failedKind][0], 1);
  EXPECT_EQ(batchesEnded.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    FailureTable, UnitWorkerFailureTest,
    ::testing::Values(FailureCase{"BusyUnit",
                                  Options([](auto& o) { o.busy = true; }),
                                  128,
                                  false,
                                  false,
                                  {texts::UNIT_IN_USE},
                                  texts::UNIT_IN_USE,
                                  0},
                      FailureCase{"ProbeNeverAnswered",
                                  Options([](auto& o) { o.neverAnswer = true; }),
                                  128,
                                  false,
                                  false,
                                  {},
                                  texts::NO_ANSWER,
                                  0},
                      FailureCase{
                          "FileGone", {}, 128, false, true, {texts::FILE_OPEN_ERROR}, texts::FILE_OPEN_ERROR, 0},
                      FailureCase{"BootLoadNotWritten",
                                  Options([](auto& o) { o.unplugAfterBlocks = 2; }),
                                  128,
                                  true,
                                  false,
                                  {texts::BOOT_LOAD_TX_FAIL},
                                  texts::BOOT_LOAD_TX_FAIL,
                                  4},
                      FailureCase{"BootLoadNotAnswered",
                                  Options([](auto& o) { o.stallAfterBlocks = 2; }),
                                  128,
                                  true,
                                  false,
                                  {texts::BOOT_LOAD_RX_FAIL},
                                  texts::BOOT_LOAD_RX_FAIL,
                                  4},
                      FailureCase{"BlockNotWritten",
                                  Options([](auto& o) { o.unplugAfterBlocks = 100; }),
                                  64 * 2000,
                                  false,
                                  false,
                                  {texts::DATA_TX_FAIL},
                                  texts::DATA_TX_FAIL,
                                  0}),
    [](const auto& tested) { return tested.param.name; });

// The file is read 1,024 blocks at a time: a shrink shows at the first missing
// block of a piece not yet read.
TEST_F(UnitWorkerTest, FileThatShrinksWhileBeingSentStopsAtTheMissingBlock) {
  PlugUnits(1);
  ProgressLog log(board);
  const std::string path = scratch.WriteFile("db", PatternBytes(64 * 2000, 9));
  log.onProgress = [&](std::uint32_t sent) {
    if (sent == 64 * 3) {
      EXPECT_EQ(::truncate(path.c_str(), 64 * 1500), 0);
    }
  };
  DownloadStation shrinking(log, messages, clock, {});
  const LaunchRequest request = DbRequest(path);
  ASSERT_TRUE(shrinking.Launch(request).started);
  shrinking.WaitForBatch();
  EXPECT_THAT(messages.Texts(), ElementsAre(texts::DATA_READ_FAIL));
  EXPECT_STREQ(board.Snapshot(0).failure, texts::DATA_READ_FAIL);
  sim.WaitIdle(UnitName(0));
  ASSERT_EQ(sim.Files(UnitName(0)).size(), 1u);
  EXPECT_FALSE(sim.Files(UnitName(0))[0].complete);
  const auto expected = PatternBytes(64 * 1500, 9);
  EXPECT_EQ(sim.Files(UnitName(0))[0].bytes, expected);
}

// A read that ends inside a block keeps those bytes: the block is sent whole
// once the rest arrives, never shifted or dropped.
TEST_F(UnitWorkerTest, ReadEndingInsideABlockKeepsItsBytesForTheNextRead) {
  PlugUnits(1);
  ProgressLog log(board);
  const auto bytes = PatternBytes(64 * 2000, 23);
  const std::string path = scratch.WriteFile("db", bytes);
  const std::uint32_t cutBlock = 1000;
  log.onBegin = [&] { ASSERT_EQ(::truncate(path.c_str(), 64 * cutBlock + 10), 0); };
  log.onProgress = [&](std::uint32_t sent) {
    if (sent == 64 * cutBlock) scratch.WriteFile("db", bytes);  // the rest is there before the next read
  };
  DownloadStation logged(log, messages, clock, {});
  const LaunchRequest request = DbRequest(path);
  ASSERT_TRUE(logged.Launch(request).started);
  logged.WaitForBatch();
  sim.WaitIdle(UnitName(0));
  EXPECT_THAT(messages.Texts(), IsEmpty());
  EXPECT_EQ(sim.Stream(UnitName(0)), ExpectedStream(false, {{UpdateKind::DB, bytes}}));
  EXPECT_EQ(board.Snapshot(0).kindText, KindText::Complete);
}

// A data file cut while it is sent to a size that is no whole number of
// blocks, where the worker has not read it yet: the unit takes every whole
// block before the cut and the row fails on the read. No byte from beyond
// the cut, nor one left in the read-ahead buffer, ever goes out.
struct CutCase {
  const char* name;
  std::uint32_t cutAtSent;  // the bytes sent the worker reports when the file is cut; 0: before its first read
  std::uint64_t cutTo;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class FileCutShortTest : public UnitWorkerTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(FileCutShortTest, TheUnitTakesTheWholeBlocksBeforeTheCutAndTheRowFailsOnTheRead) {
  const CutCase& c = GetParam();
  PlugUnits(1);
  // Four read-ahead chunks.
  const auto bytes = PatternBytes(4 * 65536, 25);
  const std::string path = scratch.WriteFile("db", bytes);
  const auto cut = [&] { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.cutTo)), 0); };
  ProgressLog log(board);
  if (c.cutAtSent == 0) log.onBegin = cut;
  log.onProgress = [&](std::uint32_t sent) {
    if (sent == c.cutAtSent) cut();
  };
  testsupport::RecordingUnitRecorder recorder;
  DownloadStation cutting(log, messages, clock, {});
  cutting.SetRecorder(&recorder);
  ASSERT_TRUE(cutting.Launch(DbRequest(path)).started);
  cutting.WaitForBatch();
  sim.WaitIdle(UnitName(0));

  EXPECT_STREQ(board.Snapshot(0).failure, texts::DATA_READ_FAIL);
  EXPECT_THAT(messages.Texts(), ElementsAre(texts::DATA_READ_FAIL));
  const auto received = sim.Files(UnitName(0));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].complete);
  const std::size_t whole = c.cutTo / PACKET_SIZE * PACKET_SIZE;
  EXPECT_EQ(received[0].bytes, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + whole))
      << received[0].bytes.size() << " bytes taken, " << whole << " before the cut";
  // The unit goes on reading the pipe after the worker gave up: the record
  // may count fewer blocks, never more.
  EXPECT_THAT(recorder.Untruths(0, received), IsEmpty());
  ASSERT_EQ(recorder.FilesOf(0).size(), 1u);
  EXPECT_EQ(recorder.FilesOf(0)[0].result, texts::DATA_READ_FAIL);
}

INSTANTIATE_TEST_SUITE_P(Cuts, FileCutShortTest,
                         ::testing::Values(
                             // The worker holds the first two chunks; the fourth is read short.
                             CutCase{"InsideAChunkNotYetRead", 70 * 1024, 200001},
                             // ... and its read brings less than one block.
                             CutCase{"ChunkReadBringsLessThanABlock", 70 * 1024, 3 * 65536 + 63},
                             CutCase{"BeforeTheFirstRead", 0, 64 * 500 + 10}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// What the record keeper is told a unit took, beside a unit that took it
// all: never more than the unit took, and on a unit in folders exactly that,
// since the pipe tells what it still holds.
struct TakenCase {
  const char* name;
  unitsim::UnitOptions unit;
};

void PrintTo(const TakenCase& c, std::ostream* os) { *os << c.name; }

class TakenRecordTest : public UnitWorkerTest, public ::testing::WithParamInterface<TakenCase> {
 protected:
  testsupport::ShortTransferTimeout timeout;
};

TEST_P(TakenRecordTest, TheRecordKeeperHearsExactlyWhatEachUnitTook) {
  testsupport::RecordingUnitRecorder recorder;
  station.SetRecorder(&recorder);
  sim.Plug(UnitName(0), GetParam().unit);
  sim.Plug(UnitName(1));
  const std::map<UpdateKind, std::vector<std::uint8_t>> files = {{UpdateKind::DB, PatternBytes(64 * 300 + 7, 27)},
                                                                 {UpdateKind::FW, PatternBytes(70000, 28)}};
  RunBatch(files);
  for (std::uint8_t slot : {0, 1}) {
    SCOPED_TRACE("unit " + std::to_string(slot));
    const auto received = sim.Files(UnitName(slot));
    EXPECT_THAT(recorder.Untruths(slot, received), IsEmpty());
    const auto recorded = recorder.FilesOf(slot);
    ASSERT_FALSE(recorded.empty());
    ASSERT_LE(received.size(), recorded.size());
    for (std::size_t f = 0; f < received.size(); ++f)
      EXPECT_EQ(recorded[f].blocksTaken, received[f].bytes.size() / PACKET_SIZE) << recorded[f].result;
  }
  EXPECT_NE(recorder.FilesOf(0).back().result, texts::COMPLETE);
  EXPECT_EQ(board.Snapshot(1).kindText, KindText::Complete);
  EXPECT_EQ(recorder.FilesOf(1).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Faults, TakenRecordTest,
                         ::testing::Values(TakenCase{"StalledInDb", {.stallAfterBlocks = 137}},
                                           TakenCase{"UnpluggedInDb", {.unplugAfterBlocks = 137}},
                                           // Within the last pipe page: every block was written before the stall.
                                           TakenCase{"StalledInTheLastPipePageOfDb", {.stallAfterBlocks = 290}},
                                           TakenCase{"StalledInFw", {.stallAfterBlocks = 300 + 700}},
                                           TakenCase{"UnpluggedInFw", {.unplugAfterBlocks = 300 + 700}}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(UnitWorkerTest, UnitWithoutAnInPipeClosesItsOutPipeAndShowsAnError) {
  testsupport::FakeUnitFolder unit(sim.ClassFolder(), UnitName(0));
  std::filesystem::remove(unit.Path() + "/PIPE01");
  ASSERT_TRUE(Launch({{UpdateKind::DB, PatternBytes(128, 3)}}).started);
  station.WaitForBatch();
  EXPECT_STREQ(board.Snapshot(0).failure, texts::ROW_ERROR);
  EXPECT_THAT(messages.Texts(), IsEmpty());
  EXPECT_EQ(station.Usb().PipeHandle(0, CUsb::OUT_PIPE), platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(testsupport::StationFdsUnder(scratch.Path()), 0);
}

// Slots are bound at launch: a unit pulled before its worker opens it fails
// on its own row, and the units around it keep their workers.
TEST_F(UnitWorkerTest, UnitGoneBeforeItsWorkerOpensFailsOnItsOwnRowAlone) {
  PlugUnits(3);
  const auto db = PatternBytes(64 * 40, 16);
  clock.SetHook([this](std::uint32_t) {
    if (sim.IsPlugged(UnitName(1))) sim.Unplug(UnitName(1));  // at the first pause: only worker 0 has begun
    return std::uint64_t{0};
  });
  RunBatch({{UpdateKind::DB, db}});
  EXPECT_STREQ(board.Snapshot(1).failure, texts::ROW_ERROR);
  EXPECT_EQ(board.Snapshot(1).sizeText, SizeText::Initial);
  EXPECT_EQ(sim.BytesReceived(UnitName(1)), 0u);
  for (int u : {0, 2}) {
    EXPECT_EQ(sim.Stream(UnitName(u)), ExpectedStream(false, {{UpdateKind::DB, db}})) << "unit " << u;
    EXPECT_EQ(board.Snapshot(static_cast<std::uint8_t>(u)).kindText, KindText::Complete);
  }
  EXPECT_THAT(messages.Texts(), IsEmpty());
  EXPECT_EQ(station.Usb().PipeHandle(1, CUsb::OUT_PIPE), platform::INVALID_HANDLE_VALUE);
}

TEST_F(UnitWorkerTest, UnitUnpluggedMidFileFailsAloneWhileTheOthersGetExactlyTheirBytes) {
  // A middle unit goes: the workers after it keep the units bound to them at launch.
  sim.Plug(UnitName(0));
  sim.Plug(UnitName(1), {.unplugAfterBlocks = 300});
  sim.Plug(UnitName(2));
  const auto db = PatternBytes(64 * 1000 + 17, 11);
  RunBatch({{UpdateKind::DB, db}});

  EXPECT_THAT(messages.Texts(), ElementsAre(texts::DATA_TX_FAIL));
  for (int u : {0, 2}) {
    EXPECT_EQ(sim.Stream(UnitName(u)), ExpectedStream(false, {{UpdateKind::DB, db}})) << "unit " << u;
    EXPECT_EQ(board.Snapshot(static_cast<std::uint8_t>(u)).kindText, KindText::Complete);
  }
  EXPECT_EQ(sim.BlocksReceived(UnitName(1)), 300u);
  EXPECT_STREQ(board.Snapshot(1).failure, texts::DATA_TX_FAIL);
}

TEST_F(UnitWorkerTest, EightUnitsAtOnceEachGetEveryFile) {
  PlugUnits(8);
  const auto db = PatternBytes(64 * 512, 12);
  const auto voice = PatternBytes(64 * 300 + 5, 13);
  const auto fw = PatternBytes(40000, 14);
  RunBatch({{UpdateKind::DB, db}, {UpdateKind::VOICE, voice}, {UpdateKind::FW, fw}});
  const auto expected = ExpectedStream(false, {{UpdateKind::DB, db}, {UpdateKind::VOICE, voice}, {UpdateKind::FW, fw}});
  for (int u = 0; u < 8; ++u) {
    EXPECT_EQ(sim.Stream(UnitName(u)), expected) << "unit " << u;
    EXPECT_EQ(board.Snapshot(static_cast<std::uint8_t>(u)).kindText, KindText::Complete) << "unit " << u;
  }
  EXPECT_THAT(messages.Texts(), IsEmpty());
  EXPECT_EQ(batchesEnded.load(), 1);
}

TEST_F(UnitWorkerTest, StopEndsEveryWorkerWithinATransferTimeOut) {
  const testsupport::ShortTransferTimeout timeout;
  unitsim::UnitOptions stall;
  stall.stallAfterBlocks = 10;
  PlugUnits(3, stall);
  ASSERT_TRUE(Launch({{UpdateKind::DB, PatternBytes(64 * 5000, 15)}}).started);
  while (sim.BlocksReceived(UnitName(2)) < 10) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  station.StopWorkers();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::TransferTimeoutMs() + 1000));
  EXPECT_FALSE(station.BatchRunning());
  EXPECT_THAT(messages.Texts(), IsEmpty());  // a stop is no failure to report
}

}  // namespace

// Two stations on one device root pressing Batch Update at once: each unit is
// written by exactly one of them, whole, and only that station's row for it
// reads "Complete"; the other says the unit is in use, once per batch.
TEST_F(UnitWorkerTest, TwoStationsAtOnceNeverShareAUnit) {
  unitsim::UnitOptions slow;
  slow.linkRate = 256 * 1024;
  PlugUnits(4, slow);
  StatusBoard otherBoard;
  testsupport::RecordingMessages otherMessages;
  testsupport::VirtualClock otherClock;
  DownloadStation other(otherBoard, otherMessages, otherClock, {});
  const auto mine = PatternBytes(64 * 400, 21);
  const auto theirs = PatternBytes(64 * 400, 22);
  const LaunchRequest request = DbRequest(scratch.WriteFile("their-db", theirs));
  ASSERT_TRUE(Launch({{UpdateKind::DB, mine}}).started);
  ASSERT_TRUE(other.Launch(request).started);
  FinishBatch();
  other.WaitForBatch();

  const auto myStream = ExpectedStream(false, {{UpdateKind::DB, mine}});
  const auto theirStream = ExpectedStream(false, {{UpdateKind::DB, theirs}});
  for (int u = 0; u < 4; ++u) {
    SCOPED_TRACE("unit " + std::to_string(u));
    const auto slot = static_cast<std::uint8_t>(u);
    const auto got = sim.Stream(UnitName(u));
    const bool isMine = got == myStream;
    EXPECT_TRUE(isMine || got == theirStream) << "the unit's stream is neither station's";
    EXPECT_THAT(sim.Violations(UnitName(u)), IsEmpty());
    const UnitRowState winner = (isMine ? board : otherBoard).Snapshot(slot);
    const UnitRowState loser = (isMine ? otherBoard : board).Snapshot(slot);
    EXPECT_EQ(winner.kindText, KindText::Complete);
    EXPECT_EQ(loser.kindText, KindText::Failure);
    EXPECT_STREQ(loser.failure, texts::UNIT_IN_USE);
  }
  EXPECT_LE(messages.Texts().size(), 1u);
  EXPECT_LE(otherMessages.Texts().size(), 1u);
}

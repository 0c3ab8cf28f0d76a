// Whole batches through the real engine on emulated USB units: a row reads
// "Complete" only when its unit received exactly its stream, a record never
// claims more than its unit took, and a faulted unit leaves its neighbours
// and the station's descriptors and claims as they were.
#include "tests/usbsource/UsbUnits.h"

#include "engine/DownloadStation.h"
#include "engine/StationTexts.h"
#include "engine/StatusBoard.h"
#include "engine/UnitWorker.h"
#include "platform/FileIo.h"
#include "platform/UsbSource.h"
#include "tests/faults/StreamCompare.h"
#include "tests/support/LaunchFiles.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/RecordingUnitRecorder.h"
#include "tests/support/ShortTransferTimeout.h"
#include "tests/support/StationFixture.h"
#include "tests/support/VirtualClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

namespace {

using Files = std::map<UpdateKind, std::vector<std::uint8_t>>;
using KindText = UnitRowState::KindText;

class UsbBatchTest : public testsupport::UsbUnits {
 protected:
  UsbBatchTest() : station(board, messages, clock, [this] { ++batchesEnded; }) { station.SetRecorder(&recorder); }
  ~UsbBatchTest() override { station.StopWorkers(); }

  void RunBatch(const Files& files) {
    const LaunchResult result = station.Launch(testsupport::LaunchFiles(scratch, files));
    ASSERT_TRUE(result.started) << result.message;
    station.WaitForBatch();
  }
  bool RowComplete(int slot) const {
    return board.Snapshot(static_cast<std::uint8_t>(slot)).kindText == KindText::Complete;
  }

  // A DB file of 300 whole blocks and a tail, and a short FW file.
  static Files DbAndFw() {
    return {{UpdateKind::DB, testsupport::PatternBytes(64 * 300 + 17, 11)},
            {UpdateKind::FW, testsupport::PatternBytes(1000, 12)}};
  }

  testsupport::ScratchDir scratch;
  StatusBoard board;
  testsupport::RecordingMessages messages;
  testsupport::VirtualClock clock;
  std::atomic<int> batchesEnded{0};
  testsupport::RecordingUnitRecorder recorder;
  DownloadStation station;
};

TEST_F(UsbBatchTest, ThreeUnitsOneInResetModeEachGetExactlyTheirStream) {
  unitsim::UsbUnitOptions reset;
  reset.unit.resetMode = true;
  bed.Plug("1-1");
  bed.Plug("1-2", reset);
  bed.Plug("2-1");
  UseSource("usb:fff0:0001");
  const Files files = DbAndFw();
  RunBatch(files);
  const char* ports[] = {"1-1", "1-2", "2-1"};
  for (int slot = 0; slot < 3; ++slot) {
    const bool inReset = slot == 1;
    EXPECT_EQ(bed.Stream(ports[slot]), testsupport::ExpectedStream(inReset, files)) << ports[slot];
    EXPECT_TRUE(bed.Violations(ports[slot]).empty()) << ports[slot];
    const auto received = bed.Files(ports[slot]);
    ASSERT_EQ(received.size(), 2u) << ports[slot];
    EXPECT_EQ(received[0].bytes, testsupport::ExpectedFileBytes(UpdateKind::DB, files.at(UpdateKind::DB)));
    EXPECT_EQ(received[1].bytes, testsupport::ExpectedFileBytes(UpdateKind::FW, files.at(UpdateKind::FW)));
    EXPECT_TRUE(RowComplete(slot)) << ports[slot];
    ExpectBaseline(ports[slot]);
  }
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{texts::UNIT_IN_RESET_MODE});
  EXPECT_EQ(batchesEnded.load(), 1);
}

struct FaultCase {
  const char* name;
  unitsim::UnitOptions faulty;
  bool driverBound = false;
  // The faulty row's text, which the operator is told once; nullptr: not fixed.
  const char* rowText = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// A unit that stalls or stays silent fails its row within a short time-out.
class UsbFaultTest : public UsbBatchTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  testsupport::ShortTransferTimeout timeout;
};

// The faulty unit sits at 1-1 (slot 0) beside a healthy one at 1-2 (slot 1).
TEST_P(UsbFaultTest, OnlyAUnitThatGotExactlyItsBytesReadsComplete) {
  unitsim::UsbUnitOptions faulty;
  faulty.unit = GetParam().faulty;
  faulty.driverBound = GetParam().driverBound;
  bed.Plug("1-1", faulty);
  bed.Plug("1-2");
  UseSource("usb:fff0:0001");
  const Files files = DbAndFw();
  RunBatch(files);
  const std::vector<std::uint8_t> expected = testsupport::ExpectedStream(false, files);

  EXPECT_FALSE(RowComplete(0));
  if (const char* text = GetParam().rowText) {
    EXPECT_STREQ(board.Snapshot(0).failure, text);
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{text});
  }
  const std::vector<std::uint8_t> got = bed.Stream("1-1");
  EXPECT_NE(got, expected);
  EXPECT_TRUE(faults::IsPrefixOf(got, expected)) << faults::BytesOff(expected, got) << " bytes off";
  EXPECT_EQ(bed.Stream("1-2"), expected);
  EXPECT_TRUE(RowComplete(1));
  EXPECT_EQ(bed.DetachRequests("1-1"), 0) << "the station never takes a unit from its driver";
  // Packets still queued when the unit went were never taken: the record
  // counts only those the unit took, and misses at most the ones in flight.
  const auto took = bed.Files("1-1");
  EXPECT_THAT(recorder.Untruths(0, took), ::testing::IsEmpty());
  const auto recorded = recorder.FilesOf(0);
  for (std::size_t f = 0; f < recorded.size() && f < took.size(); ++f)
    EXPECT_GE(recorded[f].blocksTaken + platform::UsbSource::MAX_OUT_IN_FLIGHT, took[f].bytes.size() / PACKET_SIZE)
        << recorded[f].result;
  EXPECT_THAT(recorder.Untruths(1, bed.Files("1-2")), ::testing::IsEmpty());
  for (const auto& file : recorder.FilesOf(1)) EXPECT_EQ(file.result, texts::COMPLETE);
  ExpectBaseline("1-1");
  ExpectBaseline("1-2");
}

INSTANTIATE_TEST_SUITE_P(Faults, UsbFaultTest,
                         ::testing::Values(FaultCase{"UnplugAtOnce", {.unplugAfterBlocks = 0}},
                                           FaultCase{"UnplugMidDb", {.unplugAfterBlocks = 120}},
                                           // Within the packets still queued when the worker drains the DB file.
                                           FaultCase{"UnplugInTheLastQueuedPackets", {.unplugAfterBlocks = 297}},
                                           FaultCase{"UnplugAfterTheWholeDb", {.unplugAfterBlocks = 300}},
                                           FaultCase{"UnplugOneBlockBeforeTheEnd", {.unplugAfterBlocks = 300 + 1023}},
                                           FaultCase{"StallAtOnce", {.stallAfterBlocks = 0}},
                                           FaultCase{"StallMidFw", {.stallAfterBlocks = 700}},
                                           FaultCase{"NeverAnswers", {.neverAnswer = true}},
                                           FaultCase{"ClaimedElsewhere", {.busy = true}, false, texts::UNIT_IN_USE},
                                           FaultCase{"HeldByASystemDriver", {}, true, texts::UNIT_HELD_BY_DRIVER}),
                         [](const ::testing::TestParamInfo<FaultCase>& tested) { return tested.param.name; });

// A DB file cut while it is sent to a size that is no whole number of
// blocks, where no worker has read it yet: each unit holds nothing but whole
// blocks from before the cut, and its row fails on the read.
// Read-ahead chunks of the file: every worker reads the last one long
// after a cut early in the file, even on a loaded machine.
constexpr std::uint32_t CUT_FILE_CHUNKS = 4;

struct CutCase {
  const char* name;
  std::uint64_t cutAfterBlocks;  // every unit has taken this many when the file is cut; 0: before the first read
  off_t cutTo;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class UsbFileCutShortTest : public UsbBatchTest, public ::testing::WithParamInterface<CutCase> {
 protected:
  std::uint64_t Furthest() const { return std::max(bed.BlocksReceived("1-1"), bed.BlocksReceived("1-2")); }
};

TEST_P(UsbFileCutShortTest, EachUnitHoldsOnlyWholeBlocksFromBeforeTheCutAndItsRowFailsOnTheRead) {
  const CutCase& c = GetParam();
  bed.Plug("1-1");
  bed.Plug("1-2");
  UseSource("usb:fff0:0001");
  const auto db = testsupport::PatternBytes(CUT_FILE_CHUNKS * UnitWorker::READ_AHEAD_BLOCKS * PACKET_SIZE, 31);
  const LaunchRequest request = testsupport::LaunchFiles(scratch, {{UpdateKind::DB, db}});
  const std::string path = request.paths[static_cast<int>(UpdateKind::DB)];
  const auto cut = [&] { EXPECT_EQ(::truncate(path.c_str(), c.cutTo), 0); };
  std::once_flag cutOnce;
  if (c.cutAfterBlocks == 0) {
    // The first worker to reach the file cuts it; the others wait for the cut.
    clock.SetHook([&](std::uint32_t milliseconds) {
      if (milliseconds == UnitWorker::PAUSE_BEFORE_FILE_MS) std::call_once(cutOnce, cut);
      return std::uint64_t{0};
    });
  }
  ASSERT_TRUE(station.Launch(request).started);
  if (c.cutAfterBlocks > 0) {
    EXPECT_TRUE(WaitFor([&] {
      return bed.BlocksReceived("1-1") >= c.cutAfterBlocks && bed.BlocksReceived("1-2") >= c.cutAfterBlocks;
    }));
    cut();
    // A worker reads the last chunk only once its unit has taken all but
    // the packets in flight before it.
    EXPECT_LT(Furthest(), (CUT_FILE_CHUNKS - 1) * UnitWorker::READ_AHEAD_BLOCKS - 33)
        << "a worker had read the cut chunk before the cut";
  }
  station.WaitForBatch();

  const std::size_t whole = static_cast<std::size_t>(c.cutTo) / PACKET_SIZE * PACKET_SIZE;
  const std::vector<std::uint8_t> beforeTheCut(db.begin(), db.begin() + static_cast<std::ptrdiff_t>(whole));
  const char* const ports[] = {"1-1", "1-2"};
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(ports[slot]);
    EXPECT_STREQ(board.Snapshot(static_cast<std::uint8_t>(slot)).failure, texts::DATA_READ_FAIL);
    const auto received = bed.Files(ports[slot]);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_FALSE(received[0].complete);
    EXPECT_TRUE(faults::IsPrefixOf(received[0].bytes, beforeTheCut))
        << received[0].bytes.size() << " bytes taken, " << whole << " whole before the cut";
    EXPECT_GE(received[0].bytes.size(), c.cutAfterBlocks * PACKET_SIZE);
    EXPECT_THAT(recorder.Untruths(static_cast<std::uint8_t>(slot), received), ::testing::IsEmpty());
    ExpectBaseline(ports[slot]);
  }
  EXPECT_EQ(messages.Texts(), std::vector<std::string>(2, texts::DATA_READ_FAIL));
}

INSTANTIATE_TEST_SUITE_P(Cuts, UsbFileCutShortTest,
                         ::testing::Values(
                             // Inside the last chunk, 3,393 bytes in, once every worker sends its second.
                             CutCase{"InsideAChunkNotYetRead", 70 * 1024 / PACKET_SIZE,
                                     off_t{CUT_FILE_CHUNKS - 1} * UnitWorker::READ_AHEAD_BLOCKS* PACKET_SIZE + 3393},
                             CutCase{"BeforeTheFirstRead", 0, 64 * 500 + 10}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A unit pulled halfway through each kind's file in turn, all five kinds ticked.
class UsbPulledInEachKindTest : public UsbBatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(UsbPulledInEachKindTest, TheRowFailsAndItsNeighbourGetsEveryKind) {
  constexpr std::uint32_t BLOCKS = 50;  // per file before FW
  const int kind = GetParam();
  unitsim::UsbUnitOptions pulled;
  pulled.unit.unplugAfterBlocks = BLOCKS * kind + (kind == 4 ? 512 : BLOCKS / 2);
  bed.Plug("1-1", pulled);
  bed.Plug("1-2");
  UseSource("usb:fff0:0001");
  Files files;
  for (int k = 0; k < 4; ++k) files[UPDATE_KINDS[k]] = testsupport::PatternBytes(64 * BLOCKS + 3, std::uint8_t(30 + k));
  files[UpdateKind::FW] = testsupport::PatternBytes(4000, 40);
  RunBatch(files);
  const std::vector<std::uint8_t> expected = testsupport::ExpectedStream(false, files);
  EXPECT_FALSE(RowComplete(0));
  const auto got = bed.Stream("1-1");
  EXPECT_TRUE(faults::IsPrefixOf(got, expected));
  const auto received = bed.Files("1-1");
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kind + 1)) << "the pull came during kind " << kind;
  EXPECT_FALSE(received.back().complete);
  EXPECT_EQ(bed.Stream("1-2"), expected);
  EXPECT_TRUE(RowComplete(1));
  ExpectBaseline("1-1");
  ExpectBaseline("1-2");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UsbPulledInEachKindTest, ::testing::Range(0, UPDATE_KIND_COUNT),
                         [](const ::testing::TestParamInfo<int>& tested) {
                           return std::string(UpdateKindName(UPDATE_KINDS[tested.param]));
                         });

// The last row's unit is pulled after the press and a unit is plugged into
// its port before that row's worker opens it: another unit, or the same one
// again. Only its new bus address, and a serial number where the units have
// one, tell it from the unit the press bound the row to.
struct SwapCase {
  const char* name;
  const char* boundSerial;  // "": the units have none
  const char* pluggedSerial;
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class UsbUnitSwappedTest : public UsbBatchTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(UsbUnitSwappedTest, TheUnitInTheBoundUnitsPlaceIsNeverWritten) {
  unitsim::UsbUnitOptions bound;
  bound.serial = GetParam().boundSerial;
  bed.Plug("1-1");
  bed.Plug("1-2");
  bed.Plug("1-3", bound);
  UseSource("usb:fff0:0001");
  std::uint8_t bus = 0;
  std::uint8_t boundAddress = 0;
  ASSERT_TRUE(platform::UsbSource::Address("usb:1-3", bus, boundAddress));
  std::vector<std::uint8_t> pulledStream;
  int pauses = 0;
  bool swapped = false;
  clock.SetHook([&](std::uint32_t milliseconds) {
    // The starter's pause before the last worker: its unit is bound, not yet opened.
    if (milliseconds != DownloadStation::START_INTERVAL_MS || ++pauses != 2) return std::uint64_t{0};
    pulledStream = bed.Stream("1-3");
    bed.Unplug("1-3");
    unitsim::UsbUnitOptions plugged;
    plugged.serial = GetParam().pluggedSerial;
    bed.Plug("1-3", plugged);
    // The worker must find the new unit there, not a port still empty.
    swapped = WaitFor([&] {
      std::uint8_t b = 0;
      std::uint8_t address = 0;
      return platform::UsbSource::Address("usb:1-3", b, address) && address != boundAddress;
    });
    return std::uint64_t{0};
  });
  const Files files = DbAndFw();
  RunBatch(files);
  ASSERT_TRUE(swapped) << "the bus never showed the unit plugged in the bound unit's place";

  const UnitRowState row = board.Snapshot(2);
  EXPECT_EQ(row.kindText, KindText::Failure);
  EXPECT_STREQ(row.failure, texts::UNIT_REPLACED);
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{texts::UNIT_REPLACED});
  EXPECT_TRUE(bed.Stream("1-3").empty()) << "the unit plugged in its place was written";
  EXPECT_TRUE(pulledStream.empty()) << "the unit pulled got bytes";
  const std::vector<std::uint8_t> expected = testsupport::ExpectedStream(false, files);
  for (const char* port : {"1-1", "1-2"}) {
    EXPECT_EQ(bed.Stream(port), expected) << port;
  }
  EXPECT_TRUE(RowComplete(0));
  EXPECT_TRUE(RowComplete(1));
  for (const char* port : {"1-1", "1-2", "1-3"}) ExpectBaseline(port);
}

INSTANTIATE_TEST_SUITE_P(Swaps, UsbUnitSwappedTest,
                         ::testing::Values(SwapCase{"AnotherUnit", "PLW-0003", "PLW-0099"},
                                           SwapCase{"TheSameUnitPluggedBackIn", "PLW-0003", "PLW-0003"},
                                           SwapCase{"TheSameUnitWithoutASerialPluggedBackIn", "", ""}),
                         [](const ::testing::TestParamInfo<SwapCase>& tested) { return tested.param.name; });

TEST_F(UsbBatchTest, ASlowButSteadyUnitIsNeverFailed) {
  // One packet per frame of 1/25 of the transfer time-out: the drain of the
  // last queued packets alone takes longer than the time-out, but never that
  // long without one of them completing.
  const testsupport::ShortTransferTimeout timeout;
  unitsim::UsbUnitOptions slow;
  slow.frameMs = platform::TransferTimeoutMs() / 25;
  slow.slotsPerFrame = 1;
  bed.Plug("1-1", slow);
  UseSource("usb:fff0:0001");
  const Files files = {{UpdateKind::DB, testsupport::PatternBytes(64 * 40, 5)}};
  const auto start = std::chrono::steady_clock::now();
  RunBatch(files);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::TransferTimeoutMs()));
  EXPECT_EQ(bed.Stream("1-1"), testsupport::ExpectedStream(false, files));
  EXPECT_TRUE(RowComplete(0));
  ExpectBaseline("1-1");
}

TEST_F(UsbBatchTest, AStaleReplyWaitingOnTheUnitDoesNotAnswerTheProbe) {
  unitsim::UsbUnitOptions stray;
  stray.unit.strayReply = true;  // a reset-mode reply nobody read
  bed.Plug("1-1", stray);
  UseSource("usb:fff0:0001");
  const Files files = DbAndFw();
  RunBatch(files);
  EXPECT_EQ(bed.Stream("1-1"), testsupport::ExpectedStream(false, files));
  EXPECT_TRUE(RowComplete(0));
  EXPECT_TRUE(messages.Texts().empty()) << "the unit is not in reset mode";
  ExpectBaseline("1-1");
}

TEST_F(UsbBatchTest, ASecondStationFindsAUnitInUseAndLeavesItsStreamAlone) {
  bed.Plug("1-1");
  UseSource("usb:fff0:0001");
  const Files files = DbAndFw();
  // The second station takes the unit first and keeps it while the batch runs.
  const platform::HANDLE hold = platform::OpenDevice("usb:1-1", platform::GENERIC_READ | platform::GENERIC_WRITE, 0);
  ASSERT_NE(hold, platform::INVALID_HANDLE_VALUE);
  RunBatch(files);
  EXPECT_FALSE(RowComplete(0));
  EXPECT_TRUE(bed.Stream("1-1").empty());
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Error : The unit is in use by another station."});
  platform::CloseHandle(hold);
  ExpectBaseline("1-1");
}

}  // namespace

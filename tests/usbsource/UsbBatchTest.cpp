// Whole batches through the real engine on emulated USB units: a row reads
// "Complete" only when its unit received exactly its stream, and a faulted
// unit leaves its neighbours and the station's descriptors and claims as
// they were.
#include "tests/usbsource/UsbUnits.h"

#include "engine/DownloadStation.h"
#include "engine/StationTexts.h"
#include "engine/StatusBoard.h"
#include "platform/FileIo.h"
#include "platform/UsbSource.h"
#include "tests/faults/StreamCompare.h"
#include "tests/support/LaunchFiles.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/StationFixture.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <ostream>

namespace {

using Files = std::map<UpdateKind, std::vector<std::uint8_t>>;
using KindText = UnitRowState::KindText;

class UsbBatchTest : public testsupport::UsbUnits {
 protected:
  UsbBatchTest() : station(board, messages, clock, [this] { ++batchesEnded; }) {}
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

class UsbFaultTest : public UsbBatchTest, public ::testing::WithParamInterface<FaultCase> {};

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
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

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
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(UpdateKindName(UPDATE_KINDS[info.param]));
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
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

TEST_F(UsbBatchTest, ASlowButSteadyUnitIsNeverFailed) {
  // One packet per 120 ms frame: the drain of the last queued packets alone
  // takes longer than the transfer time-out, but never that long without one
  // of them completing.
  unitsim::UsbUnitOptions slow;
  slow.frameMs = 120;
  slow.slotsPerFrame = 1;
  bed.Plug("1-1", slow);
  UseSource("usb:fff0:0001");
  const Files files = {{UpdateKind::DB, testsupport::PatternBytes(64 * 40, 5)}};
  const auto start = std::chrono::steady_clock::now();
  RunBatch(files);
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(platform::PIPE_TRANSFER_TIMEOUT_MS));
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

// A batch of the Windows station on units that the Linux simulator plays,
// reached under Wine through a Z: device root (run by serve-linux-units: two
// units, the second in reset mode, recording what they receive).
#include "engine/DownloadStation.h"
#include "engine/StationTexts.h"
#include "engine/StatusBoard.h"
#include "platform/DeviceRoot.h"
#include "platform/UnitSource.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/LaunchFiles.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int CountOf(const std::vector<std::string>& texts, const std::vector<int>& slots, const char* text, int slot) {
  int n = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) n += texts[i] == text && slots[i] == slot ? 1 : 0;
  return n;
}

// Every byte reaches both units, but a FIFO reached under Wine cannot tell
// when its reader has taken the last block, so the drain fails and no row
// may read Complete.
TEST(LinuxUnitsTest, EveryUnitGetsExactlyItsBytesYetNoRowReadsCompleteWithoutADrain) {
  const char* root = std::getenv(platform::DEVICE_ROOT_VARIABLE);
  const char* records = std::getenv("PLENWICK_UNIT_RECORDS");
  ASSERT_NE(root, nullptr) << "run by serve-linux-units";
  ASSERT_NE(records, nullptr) << "run by serve-linux-units";
  platform::UnitSource source;
  std::string error;
  ASSERT_TRUE(platform::UnitSource::Parse(std::string("folder:") + root, source, error)) << error;
  platform::UseUnitSource(source);

  StatusBoard board;
  testsupport::RecordingMessages messages;
  testsupport::VirtualClock clock;
  DownloadStation station(board, messages, clock, [] {});
  CUsb::DevicePath paths[2];
  ASSERT_EQ(station.usb.CountUnits(paths, 2), 2);
  const std::string classFolder = platform::ClassFolder(UNIT_INTERFACE_GUID);
  EXPECT_EQ(std::string(paths[0]), classFolder + "\\unit-00");
  EXPECT_EQ(std::string(paths[1]), classFolder + "\\unit-01");

  testsupport::ScratchDir scratch;
  const auto db = testsupport::PatternBytes(64 * 40 + 17, 3);
  const LaunchResult result = station.Launch(testsupport::LaunchFiles(scratch, {{UpdateKind::DB, db}}));
  ASSERT_TRUE(result.started) << result.message;
  station.WaitForBatch();

  const auto texts = messages.Texts();
  const auto slots = messages.Slots();
  EXPECT_EQ(CountOf(texts, slots, texts::UNIT_IN_RESET_MODE, 0), 0);
  EXPECT_EQ(CountOf(texts, slots, texts::UNIT_IN_RESET_MODE, 1), 1);
  const auto expected = testsupport::ExpectedFileBytes(UpdateKind::DB, db);
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE("unit " + std::to_string(slot));
    const UnitRowState row = board.Snapshot(static_cast<std::uint8_t>(slot));
    EXPECT_NE(row.kindText, UnitRowState::KindText::Complete);
    EXPECT_EQ(row.kindText, UnitRowState::KindText::Failure);
    EXPECT_EQ(CountOf(texts, slots, texts::DATA_TX_FAIL, slot), 1);
    const std::string unit = std::string(records) + "\\unit-0" + std::to_string(slot);
    const std::string file = unit + "\\00-DB.bin";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(file); })) << file;
    EXPECT_EQ(ReadBytes(file), expected);
    EXPECT_TRUE(ReadBytes(unit + "\\violations.txt").empty());
  }
}

}  // namespace

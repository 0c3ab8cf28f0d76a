// A batch of the Windows station on units that the Linux simulator plays,
// reached under Wine through a Z: device root (run by serve-linux-units with
// five units, recording what they receive: the second starts in reset mode,
// the third never answers, a stale reset-mode reply already waits in the
// fourth's IN pipe, the fifth is pulled after ten blocks).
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

// Every unit that answers gets exactly its bytes, but a FIFO reached under
// Wine cannot tell when its reader has taken the last block, so the drain
// fails and no row may read Complete.
TEST(LinuxUnitsTest, EachUnitIsServedAsItAnswersYetNoRowReadsCompleteWithoutADrain) {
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
  constexpr int UNITS = 5;
  CUsb::DevicePath paths[UNITS];
  ASSERT_EQ(station.usb.CountUnits(paths, UNITS), UNITS);
  const std::string classFolder = platform::ClassFolder(UNIT_INTERFACE_GUID);
  for (int slot = 0; slot < UNITS; ++slot)
    EXPECT_EQ(std::string(paths[slot]), classFolder + "\\unit-0" + std::to_string(slot));

  testsupport::ScratchDir scratch;
  const auto db = testsupport::PatternBytes(64 * 40 + 17, 3);
  const LaunchResult result = station.Launch(testsupport::LaunchFiles(scratch, {{UpdateKind::DB, db}}));
  ASSERT_TRUE(result.started) << result.message;
  station.WaitForBatch();

  struct Expected {
    bool resetMode;   // told to the operator
    const char* row;  // the row's failure
    bool told;        // the failure has a message box too
    bool getsFile;
  };
  const Expected units[UNITS] = {
      {false, texts::DATA_TX_FAIL, true, true},
      {true, texts::DATA_TX_FAIL, true, true},
      {false, texts::NO_ANSWER, false, false},
      {false, texts::DATA_TX_FAIL, true, true},  // the stale reply did not answer the probe
      {false, texts::DATA_TX_FAIL, true, false},
  };
  const auto texts = messages.Texts();
  const auto slots = messages.Slots();
  const auto expected = testsupport::ExpectedFileBytes(UpdateKind::DB, db);
  for (int slot = 0; slot < UNITS; ++slot) {
    SCOPED_TRACE("unit " + std::to_string(slot));
    const Expected& e = units[slot];
    EXPECT_EQ(CountOf(texts, slots, texts::UNIT_IN_RESET_MODE, slot), e.resetMode ? 1 : 0);
    const UnitRowState row = board.Snapshot(static_cast<std::uint8_t>(slot));
    EXPECT_NE(row.kindText, UnitRowState::KindText::Complete);
    ASSERT_EQ(row.kindText, UnitRowState::KindText::Failure);
    EXPECT_STREQ(row.failure, e.row);
    EXPECT_EQ(CountOf(texts, slots, e.row, slot), e.told ? 1 : 0);
    const std::string unit = std::string(records) + "\\unit-0" + std::to_string(slot);
    const std::string file = unit + "\\00-DB.bin";
    if (e.getsFile) {
      EXPECT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(file); })) << file;
      EXPECT_EQ(ReadBytes(file), expected);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    EXPECT_TRUE(ReadBytes(unit + "\\violations.txt").empty());
  }
}

}  // namespace

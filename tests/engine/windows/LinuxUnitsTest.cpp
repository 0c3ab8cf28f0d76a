// A batch of the Windows station on the units that the Linux simulator plays
// beside Wine (tests/support/windows/ServedUnits.h), reached through a Z:
// device root.
#include "engine/DownloadStation.h"
#include "engine/StationTexts.h"
#include "engine/StatusBoard.h"
#include "platform/DeviceRoot.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/LaunchFiles.h"
#include "tests/support/RecordingMessages.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/VirtualClock.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/windows/ServedUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

int CountOf(const std::vector<std::string>& texts, const std::vector<int>& slots, const char* text, int slot) {
  int n = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) n += texts[i] == text && slots[i] == slot ? 1 : 0;
  return n;
}

// Every unit that answers gets exactly its bytes, but a FIFO reached under
// Wine cannot tell when its reader has taken the last block, so the drain
// fails and no row may read Complete.
TEST(LinuxUnitsTest, EachUnitIsServedAsItAnswersYetNoRowReadsCompleteWithoutADrain) {
  ASSERT_NO_FATAL_FAILURE(testsupport::UseServedUnits());

  StatusBoard board;
  testsupport::RecordingMessages messages;
  testsupport::VirtualClock clock;
  DownloadStation station(board, messages, clock, [] {});
  constexpr int UNITS = testsupport::SERVED_UNITS;
  CUsb::DevicePath paths[UNITS];
  CUsb lister;
  ASSERT_EQ(lister.CountUnits(paths, UNITS), UNITS);
  const std::string classFolder = platform::ClassFolder(UNIT_INTERFACE_GUID);
  for (int slot = 0; slot < UNITS; ++slot)
    EXPECT_EQ(std::string(paths[slot]), classFolder + "\\unit-0" + std::to_string(slot));

  testsupport::ScratchDir scratch;
  const auto db = testsupport::PatternBytes(64 * 40 + 17, 3);
  const LaunchResult result = station.Launch(testsupport::LaunchFiles(scratch, {{UpdateKind::DB, db}}));
  ASSERT_TRUE(result.started) << result.message;
  station.WaitForBatch();

  const auto texts = messages.Texts();
  const auto slots = messages.Slots();
  const auto expected = testsupport::ExpectedFileBytes(UpdateKind::DB, db);
  for (int slot = 0; slot < UNITS; ++slot) {
    SCOPED_TRACE("unit " + std::to_string(slot));
    const testsupport::ServedUnitOutcome& e = testsupport::SERVED_UNIT_OUTCOMES[slot];
    EXPECT_EQ(CountOf(texts, slots, texts::UNIT_IN_RESET_MODE, slot), e.resetMode ? 1 : 0);
    const UnitRowState row = board.Snapshot(static_cast<std::uint8_t>(slot));
    EXPECT_NE(row.kindText, UnitRowState::KindText::Complete);
    ASSERT_EQ(row.kindText, UnitRowState::KindText::Failure);
    EXPECT_STREQ(row.failure, e.row);
    EXPECT_EQ(CountOf(texts, slots, e.row, slot), e.told ? 1 : 0);
    const std::string unit = testsupport::ServedUnitRecords(slot);
    const std::string file = unit + "\\00-DB.bin";
    if (e.getsFile) {
      EXPECT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(file); })) << file;
      EXPECT_EQ(testsupport::ReadBytes(file), expected);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    EXPECT_TRUE(testsupport::ReadBytes(unit + "\\violations.txt").empty());
  }
}

}  // namespace

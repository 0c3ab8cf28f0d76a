// The status board while eight workers report as fast as they can and the
// window samples every row: each snapshot is one report's whole state, never
// half of one and half of the next, and a row's version never goes back.
#include "engine/StatusBoard.h"
#include "engine/UnitSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int REPORTS_PER_WORKER = 20000;
constexpr std::uint32_t TOTAL_BYTES = 64 * 100;
// Two failure texts of one length that differ in every character, so a copy
// torn between them matches neither.
constexpr const char* FAILURES[] = {"Error : aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                    "Error : bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};

// What a snapshot may show of a row that only ever gets these reports.
std::string Torn(const UnitRowState& row) {
  if (row.sizeText == UnitRowState::SizeText::Progress && row.bytesSent != row.position * 64)
    return "bytes " + std::to_string(row.bytesSent) + " at " + std::to_string(row.position) + "%";
  if (row.sizeText == UnitRowState::SizeText::Progress && row.totalBytes != TOTAL_BYTES)
    return "total " + std::to_string(row.totalBytes);
  if (row.kindText == UnitRowState::KindText::Failure && std::strcmp(row.failure, FAILURES[0]) != 0 &&
      std::strcmp(row.failure, FAILURES[1]) != 0)
    return std::string("failure text ") + row.failure;
  return "";
}

TEST(StatusBoardTest, WorkersReportingWhileTheWindowSamplesGiveWholeRows) {
  StatusBoard board;
  std::atomic<int> running{UNIT_SLOTS};
  std::vector<std::thread> workers;
  for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot)
    workers.emplace_back([&board, &running, slot] {
      for (int i = 0; i < REPORTS_PER_WORKER; ++i) {
        const auto percent = static_cast<std::uint32_t>(i % 101);
        board.ShowUpdateKind(slot, UpdateKind::DB);
        board.ShowProgress(slot, percent, percent * 64, TOTAL_BYTES);
        board.ShowFailure(slot, FAILURES[i % 2]);
      }
      --running;
    });
  std::uint64_t lastVersion[UNIT_SLOTS] = {};
  std::string torn;
  int samples = 0;
  while (running.load() > 0 || samples == 0) {
    for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot) {
      const UnitRowState row = board.Snapshot(slot);
      if (torn.empty()) torn = Torn(row);
      if (torn.empty() && row.version < lastVersion[slot]) torn = "version went back";
      if (torn.empty() && row.version > board.Version(slot)) torn = "version ahead of the board's";
      lastVersion[slot] = row.version;
    }
    ++samples;
  }
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(torn, "");
  for (std::uint8_t slot = 0; slot < UNIT_SLOTS; ++slot) {
    const UnitRowState row = board.Snapshot(slot);
    EXPECT_EQ(row.version, std::uint64_t{3} * REPORTS_PER_WORKER) << int{slot};
    EXPECT_STREQ(row.failure, FAILURES[(REPORTS_PER_WORKER - 1) % 2]);
    EXPECT_EQ(row.bytesSent, (REPORTS_PER_WORKER - 1) % 101 * 64u);
  }
}

}  // namespace

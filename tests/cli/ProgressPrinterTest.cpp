// The JSON lines of a unit's changes: a line tells the bytes of the file its
// row shows, so a new kind's line, before its first block, tells none (the
// row still holds the previous file's numbers), and nor does a row that
// failed before any block.
#include "cli/ProgressPanel.h"
#include "cli/ProgressPrinter.h"
#include "engine/StationTexts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::json;

// One expected line: the state and kind, and the byte numbers, or none (-1).
struct Line {
  const char* state;
  const char* kind;  // "" when the line names none
  std::int64_t bytes;
  std::int64_t total;
  std::int64_t percent;
};

std::vector<json> Printed(ProgressPanel& panel) {
  std::ostringstream out;
  ProgressPrinter printer(out, true, true);
  printer.BatchStarted(1, {{0, "/units/unit-00"}, {1, "/units/unit-01"}});
  for (const ProgressPanel::Event& event : panel.Take())
    printer.UnitChanged(1, event.slot == 0 ? "/units/unit-00" : "/units/unit-01", event);
  std::vector<json> lines;
  std::istringstream in(out.str());
  for (std::string text; std::getline(in, text);) {
    json line = json::parse(text);
    if (line["event"] == "unit") lines.push_back(line);
  }
  return lines;
}

void ExpectLines(const std::vector<json>& printed, const std::vector<Line>& expected) {
  ASSERT_EQ(printed.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i) + ": " + printed[i].dump());
    const Line& e = expected[i];
    EXPECT_EQ(printed[i]["state"], e.state);
    if (*e.kind != '\0')
      EXPECT_EQ(printed[i].value("kind", ""), e.kind);
    else
      EXPECT_FALSE(printed[i].contains("kind"));
    if (e.bytes < 0) {
      EXPECT_FALSE(printed[i].contains("bytes"));
      EXPECT_FALSE(printed[i].contains("total"));
      EXPECT_FALSE(printed[i].contains("percent"));
    } else {
      EXPECT_EQ(printed[i].value("bytes", -1), e.bytes);
      EXPECT_EQ(printed[i].value("total", -1), e.total);
      EXPECT_EQ(printed[i].value("percent", -1), e.percent);
    }
  }
}

TEST(ProgressPrinterTest, ANewKindsLineTellsNoBytesUntilItsFirstBlock) {
  ProgressPanel panel;
  panel.ResetRow(0);
  panel.ShowUpdateKind(0, UpdateKind::DB);
  panel.BeginProgress(0);
  for (std::uint32_t b = 1; b <= 100; ++b) panel.ShowProgress(0, b, b * 64, 6400);
  panel.ShowWaiting(0);
  panel.ShowUpdateKind(0, UpdateKind::FW);
  panel.BeginProgress(0);
  for (std::uint32_t b = 1; b <= 512; ++b) panel.ShowProgress(0, b * 100 / 1024, b * 64, 65536);
  panel.ShowFailure(0, texts::DATA_TX_FAIL);
  ExpectLines(Printed(panel), {{"updating", "DB", -1, -1, -1},
                               {"waiting", "DB", 6400, 6400, 100},
                               {"updating", "FW", -1, -1, -1},
                               {"failed", "", 32768, 65536, 50}});
}

TEST(ProgressPrinterTest, ARowThatFailedBeforeAnyBlockTellsNoBytes) {
  ProgressPanel panel;
  // The row showed the last batch's end; the launch resets it.
  panel.ShowProgress(1, 100, 640, 640);
  panel.ShowComplete(1);
  panel.Take();
  panel.ResetRow(1);
  panel.ShowFailure(1, texts::DATA_TX_FAIL);
  ExpectLines(Printed(panel), {{"failed", "", -1, -1, -1}});
}

}  // namespace

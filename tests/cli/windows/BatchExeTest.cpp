// plenwick-batch.exe on the units that the Linux simulator plays beside Wine
// (tests/support/windows/ServedUnits.h): each unit gets what it answers for
// and its record says so, no row reads "Complete" without a drain, a unit
// plugged while the station waits for units starts the batch at once, and
// Ctrl-C ends the wait.
#include "engine/ContentDigest.h"
#include "engine/StationTexts.h"
#include "platform/DeviceRoot.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/windows/ChildProgram.h"
#include "tests/support/windows/ServedUnits.h"
#include "usb/UnitInterfaceGuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int BATCH_TIMEOUT_MS = 60000;

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BatchExeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(testsupport::UseServedUnits()); }

  // Runs plenwick-batch.exe with the batch's files and `more`; its exit code.
  long Run(const std::vector<std::string>& more,
           const std::function<void(testsupport::ChildProgram&)>& meanwhile = {}) {
    std::vector<std::string> argv = {testsupport::WindowsPath(PLENWICK_BATCH), "--model", "KT-B2", "--db", db};
    // The DB file's last 17 bytes go out as the units take them: in whole blocks.
    argv.insert(argv.end(), {"--fw", fw, "--records", records, "--json", "--allow-unsent-bytes"});
    argv.insert(argv.end(), more.begin(), more.end());
    testsupport::ChildProgram station(argv, out, err);
    EXPECT_TRUE(station.Started());
    if (meanwhile) meanwhile(station);
    return station.Wait(BATCH_TIMEOUT_MS);
  }

  // Waits until the station has said `line` on its standard error.
  void AwaitTold(const std::string& line) {
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadProgramOutput(err).find(line) != std::string::npos; }, 30000))
        << testsupport::ReadProgramOutput(err);
  }

  static std::string Waiting(int wanted, int present) {
    return "Waiting for " + std::to_string(wanted) + " units (" + std::to_string(present) + " present).";
  }

  std::string History() {
    const std::string historyOut = scratch.File("history.csv");
    testsupport::ChildProgram reader(
        {testsupport::WindowsPath(PLENWICK_BATCH), "--history", "--csv", "--records", records}, historyOut,
        scratch.File("history.err"));
    EXPECT_EQ(reader.Wait(BATCH_TIMEOUT_MS), 0) << testsupport::ReadProgramOutput(scratch.File("history.err"));
    return testsupport::ReadProgramOutput(historyOut);
  }

  testsupport::ScratchDir scratch;
  const std::vector<std::uint8_t> dbBytes = testsupport::PatternBytes(64 * 40 + 17, 5);
  const std::string db = scratch.WriteFile("db.bin", dbBytes);
  const std::string fw = scratch.WriteFile("fw.bin", testsupport::PatternBytes(5000, 6));
  const std::string records = scratch.File("records.sqlite");
  const std::string out = scratch.File("out.txt");
  const std::string err = scratch.File("err.txt");
};

TEST_F(BatchExeTest, EachUnitGetsWhatItAnswersForAndItsRecordSaysSoYetNoneReadsComplete) {
  // The first case of the program: a later one finds the unit this batch pulls gone.
  ASSERT_EQ(testsupport::PresentServedUnits(), testsupport::SERVED_UNITS);
  EXPECT_EQ(Run({"--wait-units", std::to_string(testsupport::SERVED_UNITS), "--timeout", "20"}), 1);
  const std::string printed = testsupport::ReadProgramOutput(out);
  const std::string told = testsupport::ReadProgramOutput(err);
  EXPECT_EQ(Occurrences(printed, "\"event\":\"batch_started\""), 1) << printed;
  EXPECT_EQ(Occurrences(printed, "\"complete\":0,\"failed\":5"), 1) << printed;
  EXPECT_EQ(Occurrences(printed, "\"state\":\"complete\""), 0) << printed;

  // One CSV line per file sent, one for a record without files.
  const std::vector<std::string> csv = Lines(History());
  ASSERT_FALSE(csv.empty());
  const auto expected = testsupport::ExpectedFileBytes(UpdateKind::DB, dbBytes);
  const std::string fileHash = ContentDigest::Sha256Hex(dbBytes.data(), dbBytes.size());
  for (int slot = 0; slot < testsupport::SERVED_UNITS; ++slot) {
    const std::string row = "No " + std::to_string(slot + 1) + ".";
    SCOPED_TRACE(row);
    const testsupport::ServedUnitOutcome& e = testsupport::SERVED_UNIT_OUTCOMES[slot];
    EXPECT_EQ(Occurrences(told, row + ": " + texts::UNIT_IN_RESET_MODE), e.resetMode ? 1 : 0) << told;
    EXPECT_EQ(Occurrences(told, row + ": " + e.row), e.told ? 1 : 0) << told;
    const std::string unit = testsupport::ServedUnitRecords(slot);
    const std::string file = unit + "\\00-DB.bin";
    std::vector<std::string> lines;
    for (const std::string& line : csv)
      if (line.find("," + row + ",") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << History();
    const std::string& line = lines[0];
    EXPECT_NE(line.find(",finished," + std::string(e.row) + ","), std::string::npos) << line;
    if (e.getsFile) {
      EXPECT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(file); })) << file;
      EXPECT_EQ(testsupport::ReadBytes(file), expected);
      // A FIFO under Wine cannot tell what its reader took: the record claims
      // neither blocks nor content it cannot prove, only the file at the press.
      // kind, path, size, whole file's hash, bytes taken, their hash, blocks taken of announced.
      std::vector<std::string> fields;
      for (std::size_t start = 0, comma; start <= line.size(); start = comma + 1) {
        comma = std::min(line.find(',', start), line.size());
        fields.push_back(line.substr(start, comma - start));
      }
      ASSERT_EQ(fields.size(), 20u) << line;
      EXPECT_EQ(std::vector<std::string>(fields.begin() + 11, fields.begin() + 19),
                (std::vector<std::string>{"DB", db, "2577", fileHash, "0", "", "0", "40"}))
          << line;
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << file;
    }
    EXPECT_TRUE(testsupport::ReadBytes(unit + "\\violations.txt").empty());
  }
}

// The wait hears the unit folder being made: without the change notification
// it would sit out its whole time-out and refuse, with exit status 2.
TEST_F(BatchExeTest, AUnitPluggedWhileTheStationWaitsStartsTheBatchAtOnce) {
  const int present = testsupport::PresentServedUnits();
  const int wanted = present + 1;
  const std::string plugged = platform::ClassFolder(UNIT_INTERFACE_GUID) + "\\unit-09";
  std::chrono::steady_clock::time_point pluggedAt;
  const long status = Run({"--wait-units", std::to_string(wanted), "--timeout", "40"}, [&](auto&) {
    AwaitTold(Waiting(wanted, present));
    std::filesystem::create_directory(plugged);
    pluggedAt = std::chrono::steady_clock::now();
  });
  // The batch itself takes a transfer time-out or so (the unit that never answers).
  const auto took = std::chrono::steady_clock::now() - pluggedAt;
  std::filesystem::remove(plugged);
  EXPECT_EQ(status, 1) << testsupport::ReadProgramOutput(err);
  EXPECT_LT(took, std::chrono::seconds(20));
  const std::string printed = testsupport::ReadProgramOutput(out);
  EXPECT_EQ(Occurrences(printed, "\"event\":\"batch_started\""), 1) << printed;
  // The unit folder made by hand has no pipes: its row fails on its own.
  EXPECT_NE(printed.find("\"complete\":0,\"failed\":" + std::to_string(wanted)), std::string::npos) << printed;
}

TEST_F(BatchExeTest, CtrlCWhileTheStationWaitsForUnitsEndsItWith130) {
  const int present = testsupport::PresentServedUnits();
  const long status = Run({"--wait-units", std::to_string(present + 1), "--timeout", "40"}, [&](auto& station) {
    AwaitTold(Waiting(present + 1, present));
    EXPECT_TRUE(station.Interrupt());
  });
  EXPECT_EQ(status, 130);
  EXPECT_EQ(Occurrences(testsupport::ReadProgramOutput(out), "\"event\":\"batch_started\""), 0);
}

}  // namespace

// The soak's audit: how it splits what one unit received among the rows
// bound to it, and what it counts; then chosen batches of the soak on the
// real window, each forcing one interleaving the random mix meets only now
// and then, where the audit must find nothing wrong with a station that did
// nothing wrong.
#include "engine/StationTexts.h"
#include "tests/faults/Soak.h"
#include "tests/faults/StreamCompare.h"
#include "tests/faults/UnitAudit.h"
#include "tests/support/ExpectedStream.h"
#include "tests/support/PrivateDeviceRoot.h"
#include "tests/support/ScratchDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using faults::Soak;
using faults::UnitAudit;
using Finding = UnitAudit::Finding;
using Bytes = std::vector<std::uint8_t>;
using testsupport::ExpectedStream;
using testsupport::PatternBytes;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Head(const Bytes& bytes, std::size_t size) { return {bytes.begin(), bytes.begin() + static_cast<long>(size)}; }

// Every byte other than in `bytes`.
Bytes Flipped(Bytes bytes) {
  for (std::uint8_t& b : bytes) b ^= 0xA5;
  return bytes;
}

// Two stations' streams for one unit: the window's (DB and FW) and a second
// station's (DB only), both as a unit that is not in reset mode takes them.
const Bytes WINDOW =
    ExpectedStream(false, {{UpdateKind::DB, PatternBytes(64 * 30, 1)}, {UpdateKind::FW, PatternBytes(3000, 2)}});
const Bytes SECOND = ExpectedStream(false, {{UpdateKind::DB, PatternBytes(64 * 20 + 9, 3)}});
// The window's stream had its DB file rewritten meanwhile.
const Bytes WINDOW_REWRITTEN = ExpectedStream(
    false, {{UpdateKind::DB, Flipped(PatternBytes(64 * 30, 1))}, {UpdateKind::FW, PatternBytes(3000, 2)}});
const std::size_t DB_START = 3 * 64;  // probe, boot, DB start
// The second station's stream without its boot command.
const Bytes SECOND_WITHOUT_BOOT = Concat({Head(SECOND, 64), Bytes(SECOND.begin() + 128, SECOND.end())});
// Where no one split is more right than another, the bytes off are not looked at.
constexpr std::int64_t UNCHECKED = -1;

UnitAudit::Row Row(const Bytes& expected, bool complete, std::vector<Bytes> alternatives = {}) {
  return {expected, std::move(alternatives), complete};
}

struct AuditCase {
  const char* name;
  Bytes got;
  std::vector<UnitAudit::Row> rows;
  std::vector<Finding> findings;  // one per row
  std::vector<std::int64_t> bytesOff;
};

void PrintTo(const AuditCase& c, std::ostream* os) { *os << c.name; }

class UnitAuditTest : public ::testing::TestWithParam<AuditCase> {};

TEST_P(UnitAuditTest, JudgesEachRowOnItsPart) {
  const AuditCase& c = GetParam();
  const UnitAudit::Result result = UnitAudit::Judge(c.got, c.rows);
  ASSERT_EQ(result.rows.size(), c.rows.size());
  EXPECT_EQ(result.unowned, 0u);
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(result.rows[r].finding, c.findings[r]);
    if (c.bytesOff[r] != UNCHECKED) {
      EXPECT_EQ(result.rows[r].bytesOff, static_cast<std::uint64_t>(c.bytesOff[r]));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnitAuditTest,
    ::testing::Values(
        AuditCase{"CompleteOverItsWholeStream", WINDOW, {Row(WINDOW, true)}, {Finding::Fits}, {0}},
        AuditCase{"CompleteOverAllButItsLastPacket",
                  Head(WINDOW, WINDOW.size() - 64),
                  {Row(WINDOW, true)},
                  {Finding::FalseComplete},
                  {64}},
        AuditCase{"CompleteOverItsStreamAndMore",
                  Concat({WINDOW, SECOND}),
                  {Row(WINDOW, true)},
                  {Finding::FalseComplete},
                  {static_cast<std::int64_t>(SECOND.size())}},
        AuditCase{"FailedOverTheStartOfItsStream", Head(WINDOW, 640), {Row(WINDOW, false)}, {Finding::Fits}, {0}},
        AuditCase{"FailedOverNothing", {}, {Row(WINDOW, false)}, {Finding::Fits}, {0}},
        AuditCase{"FailedOverAnotherStationsStream", SECOND, {Row(WINDOW, false)}, {Finding::NotItsStream}, {0}},
        AuditCase{"TwoStationsOneAfterTheOther",
                  Concat({WINDOW, SECOND}),
                  {Row(WINDOW, true), Row(SECOND, true)},
                  {Finding::Fits, Finding::Fits},
                  {0, 0}},
        AuditCase{"TwoStationsTheSecondFirst",
                  Concat({SECOND, WINDOW}),
                  {Row(WINDOW, true), Row(SECOND, true)},
                  {Finding::Fits, Finding::Fits},
                  {0, 0}},
        AuditCase{"TheFirstStationCutShortThenTheSecondWhole",
                  Concat({Head(WINDOW, 64 * 7), SECOND}),
                  {Row(WINDOW, false), Row(SECOND, true)},
                  {Finding::Fits, Finding::Fits},
                  {0, 0}},
        AuditCase{"TheSecondStationLosesAPacket",
                  Concat({WINDOW, SECOND_WITHOUT_BOOT}),
                  {Row(WINDOW, true), Row(SECOND, true)},
                  {Finding::Fits, Finding::FalseComplete},
                  {0, static_cast<std::int64_t>(faults::BytesOff(SECOND, SECOND_WITHOUT_BOOT))}},
        AuditCase{"BothStationsHoldTheUnitAtOnce",
                  Concat({Head(WINDOW, 64 * 5), Head(SECOND, 64 * 5), Bytes(WINDOW.begin() + 64 * 5, WINDOW.end())}),
                  {Row(WINDOW, true), Row(SECOND, false)},
                  {Finding::FalseComplete, Finding::Fits},
                  {UNCHECKED, 0}},
        AuditCase{"FailedOverOldThenNewBytesOfARewrittenFile",
                  Concat({Head(WINDOW, DB_START + 640), Bytes(WINDOW_REWRITTEN.begin() + DB_START + 640,
                                                              WINDOW_REWRITTEN.begin() + DB_START + 64 * 30)}),
                  {Row(WINDOW, false, {WINDOW_REWRITTEN})},
                  {Finding::Fits},
                  {0}},
        AuditCase{"CompleteOverNewBytesOfARewrittenFile",
                  WINDOW_REWRITTEN,
                  {Row(WINDOW, true, {WINDOW_REWRITTEN})},
                  {Finding::FalseComplete},
                  {64 * 30}},
        AuditCase{"FailedOverBytesThatWereNeverInTheFile",
                  Concat({Head(WINDOW, DB_START + 640), Bytes(64, 0xEE)}),
                  {Row(WINDOW, false, {WINDOW_REWRITTEN})},
                  {Finding::NotItsStream},
                  {0}}),
    [](const ::testing::TestParamInfo<AuditCase>& tested) { return std::string(tested.param.name); });

TEST(UnitAuditTest, AUnitNoRowWasBoundToMustHoldNothing) {
  EXPECT_EQ(UnitAudit::Judge(SECOND, {}).unowned, SECOND.size());
  EXPECT_EQ(UnitAudit::Judge({}, {}).unowned, 0u);
}

// Chosen batches of the soak: eight healthy units and the one fault named.
class SoakBatchTest : public ::testing::Test {
 protected:
  ~SoakBatchTest() override { testsupport::ForgetPrivateDeviceRoot(); }

  static Soak::BatchPlan Plan(std::map<UpdateKind, Bytes> files) {
    Soak::BatchPlan plan;
    plan.files = std::move(files);
    return plan;
  }

  // Runs the batch and expects the audit to find nothing.
  void RunClean(const Soak::BatchPlan& plan) {
    ASSERT_TRUE(soak.RunBatch(plan));
    EXPECT_TRUE(soak.Clean()) << soak.Summary();
    EXPECT_EQ(soak.Result().falseCompletes, 0);
    EXPECT_EQ(soak.Result().falseRecords, 0);
  }

  Soak soak{0};
};

TEST_F(SoakBatchTest, SecondStationAfterTheWindowOnAResetModeUnit) {
  // A unit in reset mode gets no boot command from either station: the
  // second station's stream on it is one packet short of its stream on the
  // other units, and its row still reads "Complete".
  auto plan = Plan({{UpdateKind::DB, PatternBytes(64 * 40 + 5, 7)}});
  plan.units[3].fault = Soak::UnitFault::ResetMode;
  plan.secondStation = true;
  plan.secondPress = Soak::SecondPress::AfterBatch;
  RunClean(plan);
  for (int row = 0; row < Soak::UNITS; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(soak.WindowRowComplete(row)) << soak.WindowRowText(row).toStdString();
    EXPECT_EQ(soak.SecondRowText(row), texts::COMPLETE);
  }
}

TEST_F(SoakBatchTest, SecondStationBoundToTheUnitsPluggedDuringTheStagger) {
  // Pressed once the window has started every worker, the second station
  // binds its rows to the eight units plugged meanwhile, whose names sort
  // first; it writes those, and none of the window's.
  auto plan = Plan({{UpdateKind::DB, PatternBytes(64 * 40, 8)}, {UpdateKind::FW, PatternBytes(5000, 9)}});
  plan.plugDuringStagger = true;
  plan.secondStation = true;
  plan.secondPress = Soak::SecondPress::AfterStagger;
  RunClean(plan);
  std::vector<std::string> late;
  for (int i = 0; i < Soak::UNITS; ++i) late.push_back(testsupport::UnitNameSortingFirst(i));
  EXPECT_EQ(soak.SecondStationUnits(), late);
  for (int row = 0; row < Soak::UNITS; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(soak.WindowRowComplete(row)) << soak.WindowRowText(row).toStdString();
    EXPECT_EQ(soak.SecondRowText(row), texts::COMPLETE);
  }
}

TEST_F(SoakBatchTest, AUnitSwappedUnderItsNameBeforeItsWorkerOpensIt) {
  auto plan = Plan({{UpdateKind::DB, PatternBytes(64 * 40, 10)}});
  plan.swappedRow = 5;
  RunClean(plan);
  EXPECT_EQ(soak.WindowRowText(5).toStdString(), texts::UNIT_REPLACED);
  for (int row = 0; row < Soak::UNITS; ++row) {
    if (row == 5) continue;
    EXPECT_TRUE(soak.WindowRowComplete(row)) << row;
  }
}

struct RewriteCase {
  const char* name;
  UpdateKind kind;
  bool truncates;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }

class SoakRewriteTest : public SoakBatchTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(SoakRewriteTest, AFileRewrittenBeforeTheFirstWorkerReadsIt) {
  // Rewritten at the first pause before a file, before any worker has read
  // a byte of it: every unit takes other bytes than the press's, and no row
  // may read "Complete".
  const RewriteCase& c = GetParam();
  auto plan = Plan({{UpdateKind::DB, PatternBytes(64 * 40 + 3, 11)}, {UpdateKind::FW, PatternBytes(66000, 12)}});
  plan.rewriteAtPause = 1;
  plan.rewrittenKind = c.kind;
  plan.rewriteTruncates = c.truncates;
  RunClean(plan);
  EXPECT_TRUE(soak.Rewritten());
  for (int row = 0; row < Soak::UNITS; ++row) EXPECT_FALSE(soak.WindowRowComplete(row)) << row;
}

TEST_P(SoakRewriteTest, AFileRewrittenWhileSomeUnitsTakeIt) {
  const RewriteCase& c = GetParam();
  auto plan = Plan({{UpdateKind::DB, PatternBytes(64 * 300, 13)}, {UpdateKind::FW, PatternBytes(65536, 14)}});
  plan.rewriteAtPause = 6;
  plan.rewrittenKind = c.kind;
  plan.rewriteTruncates = c.truncates;
  RunClean(plan);
  EXPECT_TRUE(soak.Rewritten());
}

TEST_F(SoakBatchTest, AFileRewrittenBetweenTwoReadsOfOneWorker) {
  // The unit of No 3. takes its DB file slowly; the file is rewritten once
  // it holds 100 blocks, long before its worker reads the file's second
  // 64 KiB: that unit gets old bytes, then new ones.
  const Bytes db = PatternBytes(3 * 65536 + 64 * 10, 15);
  auto plan = Plan({{UpdateKind::DB, db}});
  plan.units[2].fault = Soak::UnitFault::Slow;
  plan.units[2].linkRate = db.size() / 6;
  plan.rewriteAtBlock = 100;
  plan.rewriteRow = 2;
  plan.rewrittenKind = UpdateKind::DB;
  RunClean(plan);
  EXPECT_TRUE(soak.Rewritten());
  EXPECT_EQ(soak.WindowRowText(2).toStdString(), texts::FILE_CHANGED);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoakRewriteTest,
                         ::testing::Values(RewriteCase{"DataInPlace", UpdateKind::DB, false},
                                           RewriteCase{"DataAsCpDoes", UpdateKind::DB, true},
                                           RewriteCase{"FirmwareInPlace", UpdateKind::FW, false},
                                           RewriteCase{"FirmwareAsCpDoes", UpdateKind::FW, true}),
                         [](const ::testing::TestParamInfo<RewriteCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
